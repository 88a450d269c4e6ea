#pragma once
// A temporary installation for engine tests: its own system root, an
// install directory with the ini files, and the engine settings pointed at it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "platform/sysroot.h"

class TempInstall {
 public:
  explicit TempInstall(const std::string& tag) {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("pxeng-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "sys");
    std::filesystem::create_directories(root_ / "install");
    px::set_sysroot((root_ / "sys").string());
    Engine() = EngineSettings{};
    Engine().install_dir = (root_ / "install").string() + "/";
    Engine().main_ini = Engine().install_dir + "PARCELOX.INI";
    Engine().smtp_ini = Engine().install_dir + "SMTP.INI";
  }
  ~TempInstall() { std::filesystem::remove_all(root_); }

  std::string dir() const { return Engine().install_dir; }
  std::string root() const { return root_.string(); }

  // Writes `name` in the install directory with CR LF line ends.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(Engine().install_dir + name, std::ios::binary | std::ios::trunc);
    for (char c : text) {
      if (c == '\n') out << '\r';
      out << c;
    }
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
};
