#pragma once
// Named kernel objects with Win32 meaning: mutexes, events, semaphores and
// file mappings in one machine-wide namespace under the system root.
//
//  - create() is create-or-open and reports whether the object existed;
//    open() fails (nullptr, last error ERROR_FILE_NOT_FOUND) when no live
//    object of that name exists.
//  - An object lives while some process holds it and vanishes with its last
//    holder, also when that holder is killed.
//  - Objects are readable and writable by owner and the product's group only.
//  - Names are case-sensitive, as in Win32. An empty name makes an unnamed
//    object that only this process can use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace px {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, Abandoned, Timeout, Failed };

// Anything a thread can wait on.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // Waits up to `ms` milliseconds (0 = test only, kInfinite = no limit).
  // Signaled: acquired / consumed; Abandoned: a mutex whose owner died, now
  // owned by the caller.
  virtual WaitResult wait(std::uint32_t ms) = 0;
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

class NamedMutex : public Waitable {
 public:
  // Like CreateMutex: `initial_owner` makes the caller the owner when the
  // mutex is new (an existing mutex is only opened).
  static std::unique_ptr<NamedMutex> create(std::string_view name, bool initial_owner = false,
                                            bool* existed = nullptr);
  static std::unique_ptr<NamedMutex> open(std::string_view name);
  // Recursive per thread; release() must be called once per acquisition.
  // False (ERROR_NOT_OWNER semantics) when the caller does not own it.
  virtual bool release() = 0;
};

class NamedEvent : public Waitable {
 public:
  static std::unique_ptr<NamedEvent> create(std::string_view name, bool manual_reset, bool initial_state,
                                            bool* existed = nullptr);
  static std::unique_ptr<NamedEvent> open(std::string_view name);
  // Auto-reset: set() releases exactly one waiter (or stays signalled until
  // one comes). Manual-reset: releases every waiter until reset().
  virtual bool set() = 0;
  virtual bool reset() = 0;
};

class NamedSemaphore : public Waitable {
 public:
  static std::unique_ptr<NamedSemaphore> create(std::string_view name, long initial, long maximum,
                                                bool* existed = nullptr);
  static std::unique_ptr<NamedSemaphore> open(std::string_view name);
  // Refused (false, count unchanged) when it would exceed the maximum.
  virtual bool release(long count = 1, long* previous = nullptr) = 0;
};

class FileMapping {
 public:
  virtual ~FileMapping() = default;
  // A new mapping is zero-filled and `size` bytes long; an existing one is
  // opened with its own size.
  static std::unique_ptr<FileMapping> create(std::string_view name, std::size_t size, bool* existed = nullptr);
  static std::unique_ptr<FileMapping> open(std::string_view name);
  virtual void* data() = 0;
  virtual std::size_t size() const = 0;
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

// WaitForMultipleObjects with bWaitAll = FALSE: returns when any object is
// signalled; *index is the lowest signalled index and only that object is
// consumed. On Timeout or Failed *index is left unchanged.
WaitResult wait_any(std::span<Waitable* const> objects, std::uint32_t ms, std::size_t* index);

// One line per live object of the namespace: kind, name, and state.
struct NamedObjectInfo {
  std::string kind;  // "mutex", "event", "semaphore", "mapping"
  std::string name;
  std::string state;  // e.g. "owned by 1234", "signalled", "count 3/5", "size 65536"
};
std::vector<NamedObjectInfo> list_named_objects();

}  // namespace px
