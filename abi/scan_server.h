#pragma once
// Signatures of the exports the scan server host binds from the IPC server
// layer (skelwith.so) and the engine back-end (tresswell.so).
#include <cstdint>

extern "C" {
// The back-end's dispatch function: 0 handled, anything else failure.
typedef std::int32_t (*ServerDispatchFn)(std::uint32_t function, void* request, std::uint32_t request_length,
                                         void* reply, std::uint32_t reply_capacity);
// 0 ready; 12 unsupported argument; 13 initialisation failed; 14 another server runs.
typedef std::int32_t (*PXL_InitializeIPCLayerExFn)(ServerDispatchFn dispatch, std::int32_t buffer_size,
                                                   std::int32_t slot_count, std::int32_t reserved);
// 15 restart; 16 shut down; 17 exception.
typedef std::int32_t (*PXL_WaitOnClientRequestExFn)();
// 1 ready; 0 ready without the database folder; negative not ready.
typedef std::int32_t (*PXO_InitializeFn)(const char* database_folder);
typedef std::int32_t (*PXO_UninitializeFn)();
}
