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
//  - Names are case-sensitive, as in Win32, at most 260 characters, and may
//    not contain "\" except in the prefixes "Global\" and "Local\", which
//    name the same (only) namespace. An empty name makes an unnamed object
//    that only this process can use.
//  - Mutexes, events and semaphores share one namespace: creating or opening
//    a name that belongs to another kind fails with ERROR_INVALID_HANDLE.
//  - create() leaves last_error() at ERROR_ALREADY_EXISTS when the object
//    existed, ERROR_SUCCESS otherwise.
//  - A handle may be used from several threads. A forked child must not
//    destroy handles it inherited; it uses them or ends with _exit().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace px {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Last-error codes specific to named objects.
inline constexpr std::uint32_t kErrorNotOwner = 288;      // ERROR_NOT_OWNER
inline constexpr std::uint32_t kErrorTooManyPosts = 298;  // ERROR_TOO_MANY_POSTS

// Most objects one wait_any() call takes (MAXIMUM_WAIT_OBJECTS).
inline constexpr std::size_t kMaxWaitObjects = 64;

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
  // Set by the objects of this module to what wait_any() sleeps on; null
  // for any other Waitable (wait_any() then tests it every few ms).
  void* wait_core_ = nullptr;

  friend WaitResult wait_any(std::span<Waitable* const> objects, std::uint32_t ms, std::size_t* index);
};

class NamedMutex : public Waitable {
 public:
  // Like CreateMutex: `initial_owner` makes the caller the owner when the
  // mutex is new (an existing mutex is only opened).
  static std::unique_ptr<NamedMutex> create(std::string_view name, bool initial_owner = false, bool* existed = nullptr);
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
// Objects of this module wake the waiter at once; any other Waitable in the
// list is tested every few milliseconds. At most kMaxWaitObjects objects.
WaitResult wait_any(std::span<Waitable* const> objects, std::uint32_t ms, std::size_t* index);

// Opens the live mutex, event or semaphore of that name, whatever its kind
// (tools and tests). nullptr with ERROR_FILE_NOT_FOUND when none exists,
// ERROR_INVALID_HANDLE when the name belongs to a file mapping.
std::unique_ptr<Waitable> open_waitable(std::string_view name);

// One line per live object of the namespace: kind, name, and state; sorted
// by name. Files left behind by dead processes are removed on the way.
struct NamedObjectInfo {
  std::string kind;  // "mutex", "event", "semaphore", "mapping"
  std::string name;
  // "free", "owned by 1234", "abandoned by 1234"; "signalled, manual reset",
  // "clear, auto reset"; "count 3/5"; "size 65536"
  std::string state;
};
std::vector<NamedObjectInfo> list_named_objects();

// Removes the files that holders which died left in the namespace (their
// objects went with them); live objects are not touched.
void remove_dead_named_objects();

}  // namespace px
