#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"
#include "platform/test_seams.h"
#include "platform/text.h"

namespace px {

struct RegKeyHandle {
  std::int64_t id = 0;
  std::string db;  // store the id belongs to
  bool write = false;
  std::uint64_t opening = 0;  // the store's opening the id belongs to
};

namespace {

constexpr std::int64_t kClassesRoot = 1;
constexpr std::int64_t kCurrentUser = 2;
constexpr std::int64_t kLocalMachine = 3;

constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* DELETE */ |
                                0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

// One connection per process, shared by its threads under g_mu (held for the
// whole of each call, and for the whole of a reg_transaction body).
struct Store {
  sqlite3* db = nullptr;
  std::string path;
  pid_t pid = 0;
  // The file the connection opened: a store renamed, removed or replaced
  // since is opened afresh (or found unreadable), never read on unseen.
  dev_t dev = 0;
  ino_t ino = 0;
  // Counts the openings of this process: a handle from an earlier one
  // names a key of a store file no longer there.
  std::uint64_t opening = 0;
  bool read_only = false;
  int tx_depth = 0;
  // Prepared statements of this connection, by SQL text; `busy` while a
  // Stmt uses one (a nested use of the same text prepares a fresh one).
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  std::unordered_map<std::string_view, Cached> cache;
};

std::recursive_mutex g_mu;
Store g_store;
std::unordered_set<HKEY> g_handles;
thread_local std::string t_diag;

LSTATUS fail(LSTATUS code) {
  set_last_error(static_cast<std::uint32_t>(code));
  return code;
}

LSTATUS ok() {
  set_last_error(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

LSTATUS from_sqlite(sqlite3* db, int rc, const std::string& path) {
  t_diag = std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (registry store " + path + ")";
  switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return fail(ERROR_ACCESS_DENIED);
    case SQLITE_FULL:
      return fail(ERROR_DISK_FULL);
    case SQLITE_NOMEM:
      return fail(ERROR_NOT_ENOUGH_MEMORY);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return fail(ERROR_TIMEOUT);
    default:
      return fail(ERROR_BADDB);
  }
}

// A statement of the store. Statements of the open store's connection are
// prepared once and kept (`sql` must then outlive the store: the SQL texts
// below are literals or kept in static tables); each use binds afresh and
// is reset when done, which also ends its read snapshot.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    if (db == g_store.db && db) {
      auto& slot = g_store.cache[std::string_view(sql)];
      if (!slot.busy) {
        if (!slot.stmt)
          rc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot.stmt, nullptr);
        else
          rc_ = SQLITE_OK;
        if (rc_ == SQLITE_OK) {
          slot.busy = true;
          s_ = slot.stmt;
          cached_ = &slot.busy;
          return;
        }
        sqlite3_finalize(slot.stmt);
        slot.stmt = nullptr;
      }
    }
    rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
  }
  ~Stmt() {
    if (cached_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
      *cached_ = false;
    } else {
      sqlite3_finalize(s_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  Stmt& bind(int i, std::int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& text(int i, std::string_view v) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(s_, i, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, std::string_view v) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(s_, i, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(s_);
    return rc_;
  }
  std::int64_t int64(int col) const { return sqlite3_column_int64(s_, col); }
  sqlite3_stmt* raw() const { return s_; }
  std::string str(int col) const {
    const void* p = sqlite3_column_blob(s_, col);
    int n = sqlite3_column_bytes(s_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_OK;
  bool* cached_ = nullptr;  // the cache slot's busy flag
};

// Finalizes the kept statements of the store's connection before it closes.
void drop_cache() {
  for (auto& [sql, slot] : g_store.cache)
    if (slot.stmt) sqlite3_finalize(slot.stmt);
  g_store.cache.clear();
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, lname TEXT NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, lname);"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
    " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_key ON vals(key, lname);"
    "INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
    " (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');";

// Runs `sql` again while another process holds the lock the statement needs
// (the busy handler does not cover every case of a journal-mode switch).
int exec_retry(sqlite3* db, const char* sql) {
  int rc = SQLITE_OK;
  for (int i = 0; i < 5; ++i) {
    rc = exec(db, sql);
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return rc;
}

// The open store of the current system root, opened on first use. Caller
// holds g_mu.
LSTATUS store(sqlite3** out) {
  std::string path = sysroot_path("registry.db");
  pid_t pid = ::getpid();
  if (g_store.db && g_store.pid == pid && g_store.path == path) {
    struct stat now;
    const bool same = ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == g_store.dev &&
                      now.st_ino == g_store.ino;
    // Inside a transaction the connection stays: its changes commit or
    // roll back together, where they began.
    if (same || g_store.tx_depth > 0) {
      *out = g_store.db;
      return ERROR_SUCCESS;
    }
  }
  if (g_store.db && g_store.pid == pid && g_store.tx_depth == 0) {
    drop_cache();
    sqlite3_close_v2(g_store.db);
  }
  // A connection inherited through fork() is left untouched: closing it here
  // could disturb the parent's locks.
  const std::uint64_t openings = g_store.opening;
  g_store = Store{};
  g_store.opening = openings;

  // Registry data holds secrets (SMTP user passwords, the mirrored ini
  // files' passwords): a new store is readable and writable by owner and
  // the product's group only from its first byte, and an older one that
  // others could read is made so before anything more goes in. The
  // journal files take the store's rights.
  // The store and its journals lie in the system root, which others can
  // write: a link or anything but a regular file under one of their names
  // is never opened (SQLite would follow it).
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    struct stat planted;
    if (::lstat((path + suffix).c_str(), &planted) == 0 && !S_ISREG(planted.st_mode)) {
      t_diag = "not a regular file (registry store " + path + suffix + ")";
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  struct stat st;
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (!existed) {
    // Made whole with the product group's rights (platform/group_files.h).
    const int fd = open_group_file(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0 && ::close(fd) != 0) {
      // nothing was written through it
    }
  }
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  bool read_only = false;
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    read_only = true;
  }
  if (rc != SQLITE_OK) {
    LSTATUS e = from_sqlite(db, rc, path);
    sqlite3_close(db);
    return e;
  }
  sqlite3_busy_timeout(db, 30000);
  if (!read_only) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = path + suffix;
      if (::access(file.c_str(), F_OK) == 0) (void)make_private(file);
    }
    rc = exec_retry(db, "PRAGMA journal_mode=WAL;");
    if (rc == SQLITE_OK) rc = exec(db, "PRAGMA synchronous=NORMAL;");
    if (rc == SQLITE_OK) rc = exec(db, "BEGIN IMMEDIATE;");
    if (rc == SQLITE_OK) {
      rc = exec(db, kSchema);
      if (rc == SQLITE_OK) rc = exec(db, "COMMIT;");
      if (rc != SQLITE_OK) exec(db, "ROLLBACK;");
    }
    if (rc != SQLITE_OK) {
      LSTATUS e = from_sqlite(db, rc, path);
      sqlite3_close(db);
      return e;
    }
  } else {
    // A damaged or foreign file shows up here rather than at the first query.
    Stmt probe(db, "SELECT count(*) FROM keys WHERE parent = 0");
    if (probe.step() != SQLITE_ROW) {
      LSTATUS e = from_sqlite(db, probe.rc(), path);
      sqlite3_close(db);
      return e;
    }
  }
  struct stat opened;
  if (::lstat(path.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    // Gone or replaced while it was opened: no store to go on with.
    t_diag = "the file went away while it was opened (registry store " + path + ")";
    sqlite3_close(db);
    return fail(ERROR_BADDB);
  }
  g_store.db = db;
  g_store.path = path;
  g_store.pid = pid;
  g_store.dev = opened.st_dev;
  g_store.ino = opened.st_ino;
  ++g_store.opening;
  g_store.read_only = read_only;
  *out = db;
  return ERROR_SUCCESS;
}

// One transaction per call, unless the call runs inside reg_transaction().
class Tx {
 public:
  explicit Tx(sqlite3* db) : db_(db) {}
  ~Tx() {
    if (active_) exec(db_, "ROLLBACK;");
  }
  int begin(bool write) {
    if (g_store.tx_depth > 0) return SQLITE_OK;
    int rc = exec(db_, write ? "BEGIN IMMEDIATE;" : "BEGIN;");
    active_ = rc == SQLITE_OK;
    return rc;
  }
  int commit() {
    if (!active_) return SQLITE_OK;
    int rc = exec(db_, "COMMIT;");
    if (rc == SQLITE_OK) active_ = false;
    return rc;
  }

 private:
  sqlite3* db_;
  bool active_ = false;
};

bool is_hive(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000002u;
}

std::int64_t hive_id(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v == 0x80000000u) return kClassesRoot;
  if (v == 0x80000001u) return kCurrentUser;
  return kLocalMachine;
}

bool key_exists(sqlite3* db, std::int64_t id, int* rc) {
  Stmt s(db, "SELECT 1 FROM keys WHERE id = ?");
  s.bind(1, id);
  *rc = s.step();
  return *rc == SQLITE_ROW;
}

// Key id behind a handle. Caller holds g_mu and has the store open.
LSTATUS base_id(sqlite3* db, HKEY key, bool write, std::int64_t* id) {
  if (!key) return fail(ERROR_INVALID_HANDLE);
  if (is_hive(key)) {
    *id = hive_id(key);
  } else {
    if (!g_handles.count(key)) return fail(ERROR_INVALID_HANDLE);
    if (key->db != g_store.path) return fail(ERROR_INVALID_HANDLE);
    if (key->opening != g_store.opening) return fail(ERROR_KEY_DELETED);
    if (write && !key->write) return fail(ERROR_ACCESS_DENIED);
    *id = key->id;
    int rc;
    if (!key_exists(db, *id, &rc)) {
      if (rc != SQLITE_DONE) return from_sqlite(db, rc, g_store.path);
      return fail(ERROR_KEY_DELETED);
    }
  }
  if (write && g_store.read_only) return fail(ERROR_ACCESS_DENIED);
  return ERROR_SUCCESS;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('\\', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) parts.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

// Longest key name, in characters.
constexpr std::size_t kMaxKeyName = 255;

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Walks `path` below `base`; creates missing keys when `create`.
// ERROR_FILE_NOT_FOUND when a component is missing and not created; a path
// that starts with "\" is ERROR_BAD_PATHNAME and a name longer than
// kMaxKeyName ERROR_INVALID_PARAMETER, both before anything is created.
LSTATUS walk(sqlite3* db, std::int64_t base, std::string_view path, bool create, std::int64_t* out, bool* created) {
  std::int64_t cur = base;
  if (created) *created = false;
  if (!path.empty() && path[0] == '\\') return fail(ERROR_BAD_PATHNAME);
  const std::vector<std::string_view> parts = split_path(path);
  for (std::string_view comp : parts)
    if (utf8_length(comp) > kMaxKeyName || (create && has_control_character(comp)))
      return fail(ERROR_INVALID_PARAMETER);
  for (std::string_view comp : parts) {
    std::string lname = to_lower_ascii(comp);
    Stmt find(db, "SELECT id FROM keys WHERE parent = ? AND lname = ?");
    find.bind(1, cur).text(2, lname);
    int rc = find.step();
    if (rc == SQLITE_ROW) {
      cur = find.int64(0);
      continue;
    }
    if (rc != SQLITE_DONE) return from_sqlite(db, rc, g_store.path);
    if (!create) return fail(ERROR_FILE_NOT_FOUND);
    Stmt ins(db, "INSERT INTO keys(parent, name, lname) VALUES(?, ?, ?)");
    ins.bind(1, cur).text(2, comp).text(3, lname);
    rc = ins.step();
    if (rc != SQLITE_DONE) return from_sqlite(db, rc, g_store.path);
    cur = sqlite3_last_insert_rowid(db);
    if (created) *created = true;
  }
  *out = cur;
  return ERROR_SUCCESS;
}

// Whether value `name` of key `id` is the one the test seam makes
// unreadable (platform/test_seams.h); when it is, its failure is recorded
// and ERROR_ACCESS_DENIED returned, otherwise ERROR_SUCCESS (the last error
// left as it was). Looked up only while the seam is set.
LSTATUS seam_unreadable_value(sqlite3* db, std::int64_t id, std::string_view name) {
  const char* seam = seam::Value(seam::kRegUnreadableValue);
  if (seam == nullptr) return ERROR_SUCCESS;
  HKEY hive = nullptr;
  std::string rest;
  if (!parse_reg_path(seam, &hive, &rest)) return ERROR_SUCCESS;
  const std::size_t cut = rest.rfind('\\');
  const std::string path = cut == std::string::npos ? std::string() : rest.substr(0, cut);
  const std::string value = cut == std::string::npos ? rest : rest.substr(cut + 1);
  if (!iequals(value, name)) return ERROR_SUCCESS;
  const std::uint32_t keep = last_error();
  std::int64_t want = 0;
  const bool same = walk(db, hive_id(hive), path, false, &want, nullptr) == ERROR_SUCCESS && want == id;
  set_last_error(keep);
  if (!same) return ERROR_SUCCESS;
  t_diag =
      "value \"" + value + "\" of " + seam + " cannot be read: access denied (registry store " + g_store.path + ")";
  return fail(ERROR_ACCESS_DENIED);
}

HKEY new_handle(std::int64_t id, bool write) {
  HKEY h = new RegKeyHandle{id, g_store.path, write, g_store.opening};
  g_handles.insert(h);
  return h;
}

std::string_view opt(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// Copies `s` into a character buffer of *len characters (NUL included).
LSTATUS copy_name(const std::string& s, char* buf, DWORD* len) {
  if (!buf || !len) return ERROR_INVALID_PARAMETER;
  if (s.size() + 1 > *len) return ERROR_MORE_DATA;
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  *len = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}

bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// UTF-16 code units of stored string bytes: one per UTF-8 character (two
// above U+FFFF), one per byte that is not part of a UTF-8 character.
std::size_t utf16_units(std::string_view bytes) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = len > 1 && i + len <= bytes.size();
    for (std::size_t j = 1; whole && j < len; ++j) whole = (static_cast<unsigned char>(bytes[i + j]) & 0xC0) == 0x80;
    if (len > 1 && whole) {
      units += len == 4 ? 2 : 1;
      i += len;
    } else {
      ++units;
      ++i;
    }
  }
  return units;
}

// Copies raw value bytes under the RegQueryValueEx rules. A string value
// stored without its terminating NUL gets one after the data when the
// buffer has room for it (the size reported stays the stored one).
LSTATUS copy_data(DWORD type, const std::string& data, BYTE* buf, DWORD* size) {
  if (!size) return buf ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (!buf) {
    *size = need;
    return ERROR_SUCCESS;
  }
  if (need > *size) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(buf, data.data(), need);
  if (is_string_type(type) && need < *size && (data.empty() || data.back() != '\0')) buf[need] = 0;
  *size = need;
  return ERROR_SUCCESS;
}

LSTATUS delete_subtree(sqlite3* db, std::int64_t id, bool keep_root) {
  static const char* kVals =
      "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
      " DELETE FROM vals WHERE key IN sub";
  static const char* kKeys =
      "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
      " DELETE FROM keys WHERE id IN sub AND id <> ?";
  Stmt v(db, kVals);
  v.bind(1, id);
  int rc = v.step();
  if (rc != SQLITE_DONE) return from_sqlite(db, rc, g_store.path);
  Stmt k(db, kKeys);
  k.bind(1, id).bind(2, keep_root ? id : -1);
  rc = k.step();
  if (rc != SQLITE_DONE) return from_sqlite(db, rc, g_store.path);
  return ERROR_SUCCESS;
}

// What a Win32-shaped call on a key holds while it runs: the store's lock,
// its connection, the call's transaction and the id of the key named by the
// handle. status() is the first failure of those steps, its error set; a
// statement of the call that fails is reported through fault().
class KeyCall {
 public:
  // What the call may change: nothing; what lies below the key, whatever
  // rights its handle was opened with; or the key itself, through a handle
  // opened for writing.
  enum Writes { kNothing, kBelowTheKey, kThroughTheHandle };

  KeyCall(HKEY key, Writes writes) : lock_(g_mu) {
    if ((status_ = store(&db_)) != ERROR_SUCCESS) return;
    tx_.emplace(db_);
    if (int rc = tx_->begin(writes != kNothing)) {
      status_ = fault(rc);
      return;
    }
    status_ = base_id(db_, key, writes == kThroughTheHandle, &id_);
  }

  LSTATUS status() const { return status_; }
  sqlite3* db() const { return db_; }
  std::int64_t id() const { return id_; }
  LSTATUS fault(int rc) const { return from_sqlite(db_, rc, g_store.path); }
  // Ends the call's transaction: ERROR_SUCCESS or the failure.
  LSTATUS commit() {
    if (int rc = tx_->commit()) return fault(rc);
    return ERROR_SUCCESS;
  }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  sqlite3* db_ = nullptr;
  std::optional<Tx> tx_;  // rolled back, when not committed, under the lock
  std::int64_t id_ = 0;
  LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace

// ---- Win32-shaped calls ----------------------------------------------------

namespace {

LSTATUS open_or_create(HKEY key, const char* sub_key, REGSAM sam, bool create, HKEY* result, DWORD* disposition) {
  if (!result) return fail(ERROR_INVALID_PARAMETER);
  // No key at all: refused before anything is touched, the result included.
  if (!key) return fail(ERROR_INVALID_HANDLE);
  *result = nullptr;
  // What may be created below a key is a matter of the store, not of the
  // rights the parent's handle was opened with (as on Windows).
  KeyCall call(key, create ? KeyCall::kBelowTheKey : KeyCall::kNothing);
  if (LSTATUS e = call.status()) return e;
  bool write = (sam & kWriteAccess) != 0 || create;
  if (write && g_store.read_only) return fail(ERROR_ACCESS_DENIED);
  std::int64_t id;
  bool created = false;
  if (LSTATUS e = walk(call.db(), call.id(), opt(sub_key), create, &id, &created)) return e;
  if (LSTATUS e = call.commit()) return e;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_handle(id, write);
  return ok();
}

}  // namespace

LSTATUS RegOpenKeyEx(HKEY key, const char* sub_key, DWORD, REGSAM sam, HKEY* result) {
  // A hive opened without a subkey is the hive handle itself.
  if (result && is_hive(key) && (!sub_key || !*sub_key)) {
    *result = key;
    return ok();
  }
  return open_or_create(key, sub_key, sam, false, result, nullptr);
}

LSTATUS RegOpenKey(HKEY key, const char* sub_key, HKEY* result) {
  if (sub_key && *sub_key) return open_or_create(key, sub_key, KEY_ALL_ACCESS, false, result, nullptr);
  // No subkey: the handle passed in comes back (a hive stays the hive, no
  // key stays no key), once a probe has shown that it names a key.
  if (!result) return fail(ERROR_INVALID_PARAMETER);
  if (!key) {
    *result = nullptr;
    return ok();
  }
  HKEY probe = nullptr;
  if (LSTATUS e = open_or_create(key, "", KEY_READ, false, &probe, nullptr)) {
    *result = nullptr;
    return e;
  }
  RegCloseKey(probe);
  *result = key;
  return ok();
}

LSTATUS RegCreateKeyEx(HKEY key, const char* sub_key, DWORD, const char*, DWORD, REGSAM sam, const void*, HKEY* result,
                       DWORD* disposition) {
  return open_or_create(key, sub_key, sam, true, result, disposition);
}

LSTATUS RegCreateKey(HKEY key, const char* sub_key, HKEY* result) {
  return open_or_create(key, sub_key, KEY_ALL_ACCESS, true, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
  if (!key) return fail(ERROR_INVALID_HANDLE);
  if (is_hive(key)) return ok();
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  if (!g_handles.erase(key)) return fail(ERROR_INVALID_HANDLE);
  delete key;
  return ok();
}

LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return fail(ERROR_INVALID_PARAMETER);
  KeyCall call(key, KeyCall::kNothing);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  const std::int64_t id = call.id();
  if (LSTATUS e = seam_unreadable_value(db, id, opt(name))) return e;
  Stmt s(db, "SELECT type, data FROM vals WHERE key = ? AND lname = ?");
  s.bind(1, id).text(2, to_lower_ascii(opt(name)));
  int rc = s.step();
  if (rc == SQLITE_DONE) {
    if (!data && size) *size = 0;
    return fail(ERROR_FILE_NOT_FOUND);
  }
  if (rc != SQLITE_ROW) return call.fault(rc);
  const DWORD stored_type = static_cast<DWORD>(s.int64(0));
  // The buffer size is taken before the type is stored: a caller may point
  // both at one DWORD.
  LSTATUS e = copy_data(stored_type, s.str(1), data, size);
  if (type) *type = stored_type;
  return e ? fail(e) : ok();
}

LSTATUS RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return fail(ERROR_INVALID_PARAMETER);
  if (has_control_character(opt(name))) return fail(ERROR_INVALID_PARAMETER);
  if (is_string_type(type) && data) {
    // The text of a string, or of each string of a multi-string, without
    // the NULs that end it.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    std::size_t from = 0;
    while (from <= text.size()) {
      std::size_t to = type == REG_MULTI_SZ ? text.find('\0', from) : std::string_view::npos;
      if (to == std::string_view::npos) to = text.size();
      if (has_control_character(text.substr(from, to - from))) return fail(ERROR_INVALID_PARAMETER);
      from = to + 1;
    }
  }
  KeyCall call(key, KeyCall::kThroughTheHandle);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  const std::int64_t id = call.id();
  std::string_view n = opt(name);
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  // The NT family stores a string counted one short of its terminating NUL
  // (the byte after the data is that NUL) with the NUL; any other string
  // without one is stored as given, and so is every string on Windows 95/98.
  // As on Windows, that one byte after the data is read.
  if (is_string_type(type) && !bytes.empty() && bytes.back() != '\0' && data[size] == 0 && platform_facts().nt_family)
    bytes.push_back('\0');
  Stmt s(db,
         "INSERT INTO vals(key, name, lname, type, data) VALUES(?, ?, ?, ?, ?)"
         " ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.bind(1, id).text(2, n).text(3, to_lower_ascii(n)).bind(4, type);
  s.blob(5, bytes);
  int rc = s.step();
  if (rc != SQLITE_DONE) return call.fault(rc);
  if (LSTATUS e = call.commit()) return e;
  return ok();
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD*, char* cls, DWORD* cls_len, void*) {
  if (!name || !name_len) return fail(ERROR_INVALID_PARAMETER);
  KeyCall call(key, KeyCall::kNothing);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  const std::int64_t id = call.id();
  Stmt s(db, "SELECT name FROM keys WHERE parent = ? ORDER BY lname, id LIMIT 1 OFFSET ?");
  s.bind(1, id).bind(2, index);
  int rc = s.step();
  if (rc == SQLITE_DONE) return fail(ERROR_NO_MORE_ITEMS);
  if (rc != SQLITE_ROW) return call.fault(rc);
  if (LSTATUS e = copy_name(s.str(0), name, name_len)) return fail(e);
  if (cls && cls_len && *cls_len) cls[0] = '\0';
  if (cls_len) *cls_len = 0;
  return ok();
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (!name || !name_len || (data && !size)) return fail(ERROR_INVALID_PARAMETER);
  KeyCall call(key, KeyCall::kNothing);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  const std::int64_t id = call.id();
  Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  s.bind(1, id).bind(2, index);
  int rc = s.step();
  if (rc == SQLITE_DONE) return fail(ERROR_NO_MORE_ITEMS);
  if (rc != SQLITE_ROW) return call.fault(rc);
  const DWORD stored_type = static_cast<DWORD>(s.int64(1));
  const std::string value_name = s.str(0), value_data = s.str(2);
  // When the name or the data does not fit, the type and the data size are
  // reported and nothing else is touched: neither buffer, nor the name length.
  const bool name_fits = value_name.size() + 1 <= *name_len;
  const bool data_fits = !data || value_data.size() <= *size;
  if (!name_fits || !data_fits) {
    if (size) *size = static_cast<DWORD>(value_data.size());
    if (type) *type = stored_type;
    return fail(ERROR_MORE_DATA);
  }
  if (LSTATUS e = copy_name(value_name, name, name_len)) return fail(e);
  LSTATUS e = copy_data(stored_type, value_data, data, size);
  if (type) *type = stored_type;
  return e ? fail(e) : ok();
}

LSTATUS RegQueryInfoKey(HKEY key, DWORD* subkeys, DWORD* max_subkey_len, DWORD* values, DWORD* max_value_name_len,
                        DWORD* max_value_len) {
  KeyCall call(key, KeyCall::kNothing);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  const std::int64_t id = call.id();
  Stmt k(db, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?");
  k.bind(1, id);
  int rc = k.step();
  if (rc != SQLITE_ROW) return call.fault(rc);
  Stmt v(db,
         "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0)"
         " FROM vals WHERE key = ? AND type NOT IN (1, 2, 7)");
  v.bind(1, id);
  rc = v.step();
  if (rc != SQLITE_ROW) return call.fault(rc);
  DWORD value_count = static_cast<DWORD>(v.int64(0));
  DWORD max_name = static_cast<DWORD>(v.int64(1));
  DWORD max_data = static_cast<DWORD>(v.int64(2));
  // Windows keeps strings in UTF-16 and counts their longest data in its
  // bytes, whichever form of the call asks.
  Stmt strings(db, "SELECT length(CAST(name AS BLOB)), data FROM vals WHERE key = ? AND type IN (1, 2, 7)");
  strings.bind(1, id);
  while ((rc = strings.step()) == SQLITE_ROW) {
    ++value_count;
    max_name = std::max(max_name, static_cast<DWORD>(strings.int64(0)));
    max_data = std::max(max_data, static_cast<DWORD>(2 * utf16_units(strings.str(1))));
  }
  if (rc != SQLITE_DONE) return call.fault(rc);
  if (subkeys) *subkeys = static_cast<DWORD>(k.int64(0));
  if (max_subkey_len) *max_subkey_len = static_cast<DWORD>(k.int64(1));
  if (values) *values = value_count;
  if (max_value_name_len) *max_value_name_len = max_name;
  if (max_value_len) *max_value_len = max_data;
  return ok();
}

LSTATUS RegDeleteValue(HKEY key, const char* name) {
  KeyCall call(key, KeyCall::kThroughTheHandle);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  const std::int64_t id = call.id();
  Stmt s(db, "DELETE FROM vals WHERE key = ? AND lname = ?");
  s.bind(1, id).text(2, to_lower_ascii(opt(name)));
  int rc = s.step();
  if (rc != SQLITE_DONE) return call.fault(rc);
  if (sqlite3_changes(db) == 0) return fail(ERROR_FILE_NOT_FOUND);
  if (LSTATUS e = call.commit()) return e;
  return ok();
}

namespace {

LSTATUS delete_key(HKEY key, const char* sub_key, bool tree) {
  if (!sub_key && !tree) return fail(ERROR_INVALID_PARAMETER);
  // RegDeleteKey removes a key whatever rights the handle it is named
  // through was opened with (as on Windows); RegDeleteTree also empties the
  // key of the handle itself and needs a handle opened for writing.
  KeyCall call(key, tree ? KeyCall::kThroughTheHandle : KeyCall::kBelowTheKey);
  if (LSTATUS e = call.status()) return e;
  sqlite3* db = call.db();
  if (g_store.read_only) return fail(ERROR_ACCESS_DENIED);
  std::int64_t id;
  if (LSTATUS e = walk(db, call.id(), opt(sub_key), false, &id, nullptr)) return e;
  bool whole_key = !split_path(opt(sub_key)).empty();
  if (tree) {
    if (LSTATUS e = delete_subtree(db, id, !whole_key)) return e;
  } else {
    if (id <= kLocalMachine) return fail(ERROR_ACCESS_DENIED);
    Stmt kids(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    kids.bind(1, id);
    int rc = kids.step();
    if (rc == SQLITE_ROW) return fail(ERROR_ACCESS_DENIED);
    if (rc != SQLITE_DONE) return call.fault(rc);
    if (LSTATUS e = delete_subtree(db, id, false)) return e;
  }
  if (LSTATUS e = call.commit()) return e;
  return ok();
}

}  // namespace

LSTATUS RegDeleteKey(HKEY key, const char* sub_key) { return delete_key(key, sub_key, false); }
LSTATUS RegDeleteTree(HKEY key, const char* sub_key) { return delete_key(key, sub_key, true); }

// ---- C++ helpers -----------------------------------------------------------

HKEY hive_from_name(std::string_view name) {
  if (iequals(name, "HKEY_LOCAL_MACHINE") || iequals(name, "HKLM")) return HKEY_LOCAL_MACHINE;
  if (iequals(name, "HKEY_CURRENT_USER") || iequals(name, "HKCU")) return HKEY_CURRENT_USER;
  if (iequals(name, "HKEY_CLASSES_ROOT") || iequals(name, "HKCR")) return HKEY_CLASSES_ROOT;
  return nullptr;
}

std::string hive_name(HKEY hive) {
  if (hive == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (hive == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (hive == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  return "";
}

bool parse_reg_path(std::string_view full, HKEY* hive, std::string* subkey) {
  size_t start = 0;
  while (start < full.size() && full[start] == '\\') ++start;
  size_t sep = full.find('\\', start);
  std::string_view first = full.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
  HKEY h = hive_from_name(first);
  if (!h) return false;
  if (hive) *hive = h;
  if (subkey) *subkey = sep == std::string_view::npos ? std::string() : std::string(full.substr(sep + 1));
  return true;
}

namespace {

// A helper's path as the Win32-shaped calls take it: the helpers accept
// paths as settings and tools write them, with leading "\" skipped.
std::string call_path(std::string_view path) {
  path.remove_prefix(std::min(path.size(), path.find_first_not_of('\\')));
  return std::string(path);
}

// RAII holder of an opened key.
class OpenKey {
 public:
  enum Mode { Read, Write, Create };
  OpenKey(HKEY root, std::string_view path, Mode mode) {
    std::string p = call_path(path);
    if (mode == Create && p.find('\0') != std::string::npos) {
      // The Win32-shaped call would see the path cut at the NUL.
      status_ = fail(ERROR_INVALID_PARAMETER);
      return;
    }
    if (mode == Create)
      status_ = RegCreateKeyEx(root, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr);
    else
      status_ = RegOpenKeyEx(root, p.c_str(), 0, mode == Write ? KEY_ALL_ACCESS : KEY_READ, &h_);
  }
  ~OpenKey() {
    if (h_) {
      std::uint32_t keep = last_error();
      RegCloseKey(h_);
      set_last_error(keep);
    }
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  bool ok() const { return status_ == ERROR_SUCCESS; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
  LSTATUS status_;
};

std::string nstr(std::string_view s) { return std::string(s); }

}  // namespace

namespace {

// Longest key path (in components below a hive) that one lookup statement
// resolves; longer paths are walked key by key.
constexpr std::size_t kLookupDepth = 8;

// "SELECT ..." that finds the key `n` components below a hive and the value
// of that key, in one step: no row when the key is missing, a row with a
// NULL value name when only the value is missing. Parameters: ?1 the hive
// id, ?2 the value's lower-case name, ?3.. the lower-case components.
const char* lookup_sql(std::size_t n) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t(kLookupDepth + 1);
    for (std::size_t k = 1; k <= kLookupDepth; ++k) {
      std::string q = "SELECT k" + std::to_string(k) + ".id, v.name, v.type, v.data FROM keys k1";
      for (std::size_t i = 2; i <= k; ++i)
        q += " JOIN keys k" + std::to_string(i) + " ON k" + std::to_string(i) + ".parent = k" + std::to_string(i - 1) +
             ".id AND k" + std::to_string(i) + ".lname = ?" + std::to_string(i + 2);
      q += " LEFT JOIN vals v ON v.key = k" + std::to_string(k) + ".id AND v.lname = ?2";
      q += " WHERE k1.parent = ?1 AND k1.lname = ?3";
      t[k] = q;
    }
    return t;
  }();
  return texts[n].c_str();
}

// Key and value in one statement (and so one snapshot of the store) for a
// hive root and a path of at most kLookupDepth components. False when the
// path does not qualify; otherwise *result is set and last_error() as the
// long way sets it.
bool quick_lookup(HKEY root, std::string_view path, std::string_view name, RegLookup* result) {
  if (!is_hive(root)) return false;
  std::vector<std::string_view> parts = split_path(path);
  if (parts.empty() || parts.size() > kLookupDepth) return false;
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  sqlite3* db;
  if (store(&db)) return true;  // *result stays "key missing"; last error set
  Stmt s(db, lookup_sql(parts.size()));
  s.bind(1, hive_id(root)).text(2, to_lower_ascii(name));
  for (std::size_t i = 0; i < parts.size(); ++i) s.text(static_cast<int>(i + 3), to_lower_ascii(parts[i]));
  int rc = s.step();
  if (rc == SQLITE_DONE) {
    fail(ERROR_FILE_NOT_FOUND);
    return true;
  }
  if (rc != SQLITE_ROW) {
    from_sqlite(db, rc, g_store.path);
    return true;
  }
  result->key_found = true;
  if (seam_unreadable_value(db, s.int64(0), name)) return true;
  if (sqlite3_column_type(s.raw(), 1) == SQLITE_NULL) {
    fail(ERROR_FILE_NOT_FOUND);
    return true;
  }
  ok();
  result->value = RegValue{s.str(1), static_cast<DWORD>(s.int64(2)), s.str(3)};
  return true;
}

}  // namespace

RegLookup reg_lookup(HKEY root, std::string_view path, std::string_view name) {
  RegLookup r;
  if (quick_lookup(root, path, name, &r)) return r;
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  OpenKey k(root, path, OpenKey::Read);
  if (!k.ok()) return r;
  r.key_found = true;
  sqlite3* db;
  if (store(&db)) return r;
  std::int64_t id = is_hive(k.get()) ? hive_id(k.get()) : k.get()->id;
  if (seam_unreadable_value(db, id, name)) return r;
  Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ? AND lname = ?");
  s.bind(1, id).text(2, to_lower_ascii(name));
  int rc = s.step();
  if (rc == SQLITE_DONE) {
    fail(ERROR_FILE_NOT_FOUND);
    return r;
  }
  if (rc != SQLITE_ROW) {
    from_sqlite(db, rc, g_store.path);
    return r;
  }
  ok();
  r.value = RegValue{s.str(0), static_cast<DWORD>(s.int64(1)), s.str(2)};
  return r;
}

bool reg_key_exists(HKEY root, std::string_view path) {
  RegLookup r;
  if (quick_lookup(root, path, std::string_view(), &r)) {
    if (r.key_found) ok();
    return r.key_found;
  }
  return OpenKey(root, path, OpenKey::Read).ok();
}

bool reg_create_key(HKEY root, std::string_view path) { return OpenKey(root, path, OpenKey::Create).ok(); }

std::optional<RegValue> reg_get_value(HKEY root, std::string_view path, std::string_view name) {
  return reg_lookup(root, path, name).value;
}

std::optional<std::string> reg_get_string(HKEY root, std::string_view path, std::string_view name) {
  auto v = reg_get_value(root, path, name);
  if (!v) return std::nullopt;
  std::string s = std::move(v->data);
  if (v->type == REG_MULTI_SZ) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::optional<DWORD> reg_get_dword(HKEY root, std::string_view path, std::string_view name) {
  auto v = reg_get_value(root, path, name);
  if (!v || v->data.size() != 4 || (v->type != REG_DWORD && v->type != REG_BINARY && v->type != REG_NONE))
    return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(v->data.data());
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
         static_cast<DWORD>(b[3]) << 24;
}

std::optional<std::vector<std::string>> reg_get_multi_string(HKEY root, std::string_view path, std::string_view name) {
  auto v = reg_get_value(root, path, name);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  const std::string& d = v->data;
  size_t pos = 0;
  while (pos < d.size()) {
    size_t end = d.find('\0', pos);
    if (end == std::string::npos) end = d.size();
    if (end == pos) break;  // the empty string ends the list
    out.emplace_back(d.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool reg_set_value(HKEY root, std::string_view path, std::string_view name, DWORD type, std::string_view raw) {
  if (has_control_character(name)) {
    // Refused before a key is made for it (and before a NUL cuts it short).
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  return reg_transaction([&] {
    OpenKey k(root, path, OpenKey::Create);
    if (!k.ok()) return false;
    std::string n = nstr(name);
    // A copy of the bytes: the call reads the byte after them, and on the NT
    // family a string without its NUL gets one here.
    std::string bytes(raw);
    if (is_string_type(type) && !bytes.empty() && bytes.back() != '\0' && platform_facts().nt_family)
      bytes.push_back('\0');
    return RegSetValueEx(k.get(), n.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.c_str()),
                         static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  });
}

bool reg_set_string(HKEY root, std::string_view path, std::string_view name, std::string_view value, DWORD type) {
  std::string data(value);
  data.push_back('\0');
  return reg_set_value(root, path, name, type, data);
}

bool reg_set_dword(HKEY root, std::string_view path, std::string_view name, DWORD value) {
  char b[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
               static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
  return reg_set_value(root, path, name, REG_DWORD, std::string_view(b, 4));
}

bool reg_set_multi_string(HKEY root, std::string_view path, std::string_view name,
                          const std::vector<std::string>& values) {
  std::string data;
  for (const auto& v : values) {
    // A NUL inside one string would make two of it.
    if (has_control_character(v)) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return false;
    }
    data += v;
    data.push_back('\0');
  }
  data.push_back('\0');
  return reg_set_value(root, path, name, REG_MULTI_SZ, data);
}

bool reg_delete_value(HKEY root, std::string_view path, std::string_view name) {
  OpenKey k(root, path, OpenKey::Write);
  if (!k.ok()) return false;
  std::string n = nstr(name);
  return RegDeleteValue(k.get(), n.c_str()) == ERROR_SUCCESS;
}

bool reg_delete_tree(HKEY root, std::string_view path) {
  std::string p = call_path(path);
  LSTATUS e = RegDeleteTree(root, p.c_str());
  if (e == ERROR_FILE_NOT_FOUND) {
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  return e == ERROR_SUCCESS;
}

std::vector<std::string> reg_subkeys(HKEY root, std::string_view path) {
  std::vector<std::string> out;
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  OpenKey k(root, path, OpenKey::Read);
  if (!k.ok()) return out;
  sqlite3* db;
  if (store(&db)) return out;
  std::int64_t id = is_hive(k.get()) ? hive_id(k.get()) : k.get()->id;
  Stmt s(db, "SELECT name FROM keys WHERE parent = ? ORDER BY lname, id");
  s.bind(1, id);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.str(0));
  if (rc != SQLITE_DONE) from_sqlite(db, rc, g_store.path);
  return out;
}

std::vector<RegValue> reg_values(HKEY root, std::string_view path) {
  std::vector<RegValue> out;
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  OpenKey k(root, path, OpenKey::Read);
  if (!k.ok()) return out;
  sqlite3* db;
  if (store(&db)) return out;
  std::int64_t id = is_hive(k.get()) ? hive_id(k.get()) : k.get()->id;
  Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
  s.bind(1, id);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(RegValue{s.str(0), static_cast<DWORD>(s.int64(1)), s.str(2)});
  if (rc != SQLITE_DONE) from_sqlite(db, rc, g_store.path);
  for (const RegValue& v : out)
    if (seam_unreadable_value(db, id, v.name)) return {};
  return out;
}

bool reg_transaction(const std::function<bool()>& body) {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  if (g_store.tx_depth > 0 && g_store.pid == ::getpid()) {
    ++g_store.tx_depth;
    struct Depth {
      ~Depth() { --g_store.tx_depth; }
    } depth;
    return body();
  }
  sqlite3* db;
  if (store(&db)) return false;
  if (g_store.read_only) {
    fail(ERROR_ACCESS_DENIED);
    return false;
  }
  if (int rc = exec(db, "BEGIN IMMEDIATE;")) {
    from_sqlite(db, rc, g_store.path);
    return false;
  }
  g_store.tx_depth = 1;
  bool good = false;
  try {
    good = body();
  } catch (...) {
    g_store.tx_depth = 0;
    exec(db, "ROLLBACK;");
    throw;
  }
  g_store.tx_depth = 0;
  if (!good) {
    std::uint32_t keep = last_error();
    exec(db, "ROLLBACK;");
    set_last_error(keep);
    return false;
  }
  if (int rc = exec(db, "COMMIT;")) {
    from_sqlite(db, rc, g_store.path);
    exec(db, "ROLLBACK;");
    return false;
  }
  return true;
}

std::string registry_diagnostic() { return t_diag; }

bool reg_read_failed() {
  const std::uint32_t e = last_error();
  return e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND && e != ERROR_KEY_DELETED;
}

std::optional<std::string> registry_unreadable() {
  std::lock_guard<std::recursive_mutex> lock(g_mu);
  const std::uint32_t keep = last_error();
  sqlite3* db;
  std::optional<std::string> why;
  if (store(&db) != ERROR_SUCCESS) {
    why = t_diag;
  } else {
    Stmt probe(db, "SELECT count(*) FROM keys WHERE parent = 0");
    if (probe.step() != SQLITE_ROW) {
      from_sqlite(db, probe.rc(), g_store.path);
      why = t_diag;
    }
  }
  set_last_error(keep);
  return why;
}

std::string reg_type_name(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    default:
      return std::to_string(type);
  }
}

DWORD reg_type_from_name(std::string_view name) {
  static const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ};
  for (DWORD t : kTypes)
    if (iequals(name, reg_type_name(t))) return t;
  return REG_NONE;
}

}  // namespace px
