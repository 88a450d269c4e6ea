// libFuzzer target: a message header through the header handlers, line by
// line as the header pass feeds them (comments stripped, ends trimmed, the
// sender line to ExtractAddress, every other line to DispatchHeaderLine).
// The first input byte picks one of two settings files (content control
// with or without a reserved-subject list); the rest is the message.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/headerwords.h"
#include "engine/message.h"
#include "platform/pathcase.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/general.h"

namespace fs = std::filesystem;

namespace {

struct Setup {
  px::test::TempRoot tmp{"headers-fuzz"};
  std::string root, work, ini_plain, ini_reserved;
  Setup() {
    root = tmp.str();
    tmp.mkdir("install");
    tmp.mkdir("work");
    Engine() = EngineSettings{};
    Engine().console_quiet = true;
    Engine().this_domain = "example.org";
    Engine().install_dir = root + "/install/";
    Engine().smtp_ini = Engine().install_dir + "SMTP.INI";
    work = root + "/work";
    ini_plain = Engine().install_dir + "PARCELOX.INI";
    ini_reserved = Engine().install_dir + "RESERVED.INI";
    std::ofstream(ini_plain) << "[General]\r\nContentControlEnabled=1\r\nRunDownload=0\r\n"
                                "IdentifyRepliedOrForwardedMailByExactMatch=1\r\n";
    std::ofstream(ini_reserved) << "[General]\r\nContentControlEnabled=1\r\nRunDownload=0\r\n"
                                   "IdentifyRepliedOrForwardedMailByExactMatch=0\r\n"
                                   "ReservedSubjectEnabled=1\r\nReservedSubject=secret,,[x\r\n";
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  Engine().main_ini = (data[0] & 1) ? setup.ini_reserved : setup.ini_plain;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  ClearMessageState();
  auto& m = Message();
  m.work_dir = setup.work;
  m.spool_stream = ::fmemopen(text.data(), text.size(), "rb");
  m.header = std::fopen("/dev/null", "wb");
  if (!m.spool_stream || !m.header) __builtin_trap();

  std::string line;
  long start = 0;
  std::size_t lines = 0;
  while (ReadMessageLine(line, &start)) {
    // Every turn uses up at least one byte: a handler that sets the stream
    // back never goes behind the line it started on.
    if (++lines > text.size() + 1) __builtin_trap();
    StripHeaderComments(line);
    TrimLineEnd(line);
    if (m.blank_lines_seen && !line.empty() && line.find(':') == std::string::npos && !IsBlank(line[0])) break;
    if (line.empty()) break;
    if (m.sender.empty() && (px::istarts_with(line, "Return-Path: ") || px::istarts_with(line, "From: "))) {
      m.sender = ExtractAddress(line);
    } else if (DispatchHeaderLine(line) == 0) {
      break;
    }
    WriteHeaderLine(line);
  }

  // The bounds the later steps rely on.
  for (const std::string* a : {&m.sender, &m.from_address, &m.to_address})
    if (a->size() > kAddressMax) __builtin_trap();
  if (m.subject.size() > kSubjectMax || m.message_id.size() > kMessageIdMax) __builtin_trap();
  for (const std::string& b : m.boundaries)
    if (b.size() > kBoundaryMax) __builtin_trap();
  if (m.boundaries.size() != static_cast<std::size_t>(kBoundaryEntries)) __builtin_trap();

  // The part name may only add work files to the message work directory.
  for (const auto& e : fs::directory_iterator(setup.work)) fs::remove_all(e.path());
  for (const auto& e : fs::directory_iterator(setup.root))
    if (e.path().filename() != "sys" && e.path().filename() != "install" && e.path().filename() != "work")
      __builtin_trap();
  ClearMessageState();
  return 0;
}
