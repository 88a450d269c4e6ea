// libFuzzer target: a message header through the header handlers, field by
// field as the header pass feeds them (the sender field to ExtractAddress,
// every other field to DispatchHeaderField), then FinishHeaderFields.
// The first input byte picks one of two settings files (content control
// with or without a reserved-subject list); the rest is the message.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/engine.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/general.h"

using namespace px::engine;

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

  HeaderReader reader(m.spool_stream);
  HeaderField field;
  long last_end = 0;
  while (reader.Next(field)) {
    // Every field uses up at least one byte and follows the one before.
    if (field.start < last_end || field.end <= field.start) __builtin_trap();
    last_end = field.end;
    if (field.text.size() > kJoinedLineMax) __builtin_trap();
    const std::string& line = field.text;
    if (m.sender.empty() && (px::istarts_with(line, "Return-Path: ") || px::istarts_with(line, "From: "))) {
      m.sender = ExtractAddress(line);
    } else {
      DispatchHeaderField(Message(), field);
      if (field.rewritten && field.rewritten->find_first_of("\r\n") != std::string::npos) {
        // A rewritten field may only fold: CR LF and a blank.
        for (std::size_t at = field.rewritten->find('\n'); at != std::string::npos;
             at = field.rewritten->find('\n', at + 1))
          if (at == 0 || (*field.rewritten)[at - 1] != '\r' || at + 1 >= field.rewritten->size() ||
              (*field.rewritten)[at + 1] != ' ')
            __builtin_trap();
      }
    }
    WriteHeaderField(Message(), field);
  }
  reader.Finish();
  if (reader.end() != HeaderReader::kEndOfData && !reader.ambiguous()) FinishHeaderFields(Message());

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
