#pragma once
// The three exports of the IPC client layer (orrington.so).
#include <cstdint>

extern "C" {
// 0 connected, 3 server down, 4 client initialisation failed, 5 server restarting.
typedef std::int32_t (*PXL_InitializeIPCLayerClientExFn)();
// 0 the reply buffer holds the reply; 3 server down, 4 not initialised,
// 5 server restarting, 6 call failed, 7 initialisation not done.
typedef std::int32_t (*PXL_CallIPCFunctionExFn)(std::int32_t function, const void* request,
                                                std::uint32_t request_length, void* reply,
                                                std::uint32_t reply_capacity);
// 0 done, 2 failed.
typedef std::int32_t (*PXL_UnInitializeIPCLayerClientExFn)();
}
