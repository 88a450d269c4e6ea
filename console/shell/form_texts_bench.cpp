// The text loaders against the profile parser on the same file: a full
// "language.ini" (every key of every loader, in Windows-1252 and in UTF-8),
// read into a window shaped like the Advanced Options dialog, the largest
// section. A loader should cost at most twice one parse of the file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "console/shell/form_texts.h"
#include "platform/profile.h"
#include "platform/testsupport.h"

namespace {

px::test::TempDir* g_dir = nullptr;

// Every key of every loader (and each partner key) with a value.
std::string fullLanguageFile(bool utf8) {
  std::map<std::string, std::vector<std::string>> sections;
  std::vector<std::string> order;
  auto add = [&](const std::string& section, const std::string& line) {
    if (!sections.count(section)) order.push_back(section);
    sections[section].push_back(line);
  };
  const std::string e = utf8 ? "\xC3\xA9" : "\xE9";
  for (const px::FormLoader& l : px::FormLoaders()) {
    for (const px::TextKey& k : l.keys) {
      const std::string section = k.section != nullptr ? k.section : l.section;
      add(section, std::string(k.key) + "=Traduit " + e + " " + k.key);
      if (k.partner != nullptr) add(section, std::string(k.partner) + "=Partenaire " + e);
    }
  }
  std::string text;
  for (const std::string& s : order) {
    text += "[" + s + "]\r\n";
    for (const std::string& line : sections[s]) text += line + "\r\n";
  }
  return text;
}

// A window with a control for every target of the loader.
std::unique_ptr<QWidget> formFor(const px::FormLoader& loader) {
  auto form = std::make_unique<QWidget>();
  for (const px::TextKey& k : loader.keys) {
    const QString targets = QString::fromLatin1(k.targets != nullptr ? k.targets : k.key);
    for (QString name : targets.split(u',')) {
      name = name.section(u'#', 0, 0);
      if (name == u"@" || form->findChild<QObject*>(name) != nullptr) continue;
      QWidget* w = name.startsWith(u"lbl", Qt::CaseInsensitive) ? static_cast<QWidget*>(new QLabel(form.get()))
                                                                : new QPushButton(form.get());
      w->setObjectName(name);
    }
  }
  return form;
}

void BM_ProfileParseFile(benchmark::State& state, const std::string& file) {
  for (auto _ : state) benchmark::DoNotOptimize(px::profile_parse_file(file));
}

void BM_LoadDListTexts(benchmark::State& state, const std::string& file) {
  const px::FormLoader* loader = px::FindFormLoader(QStringLiteral("LoadDListTexts"));
  std::unique_ptr<QWidget> form = formFor(*loader);
  const QString path = QString::fromStdString(file);
  for (auto _ : state) px::LoadFormTexts(*loader, form.get(), path, false);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  px::test::TempDir dir("lanbench");
  g_dir = &dir;
  for (bool utf8 : {false, true}) {
    const std::string file = dir.sub(utf8 ? "utf8-language.ini" : "cp1252-language.ini");
    px::test::write_file(file, fullLanguageFile(utf8));
    const std::string tag = utf8 ? "/utf8" : "/cp1252";
    benchmark::RegisterBenchmark(("ProfileParseFile" + tag).c_str(), BM_ProfileParseFile, file);
    benchmark::RegisterBenchmark(("LoadDListTexts" + tag).c_str(), BM_LoadDListTexts, file);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
