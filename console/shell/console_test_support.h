#pragma once
// Helpers for the tests of console pages (GoogleTest; include
// <gtest/gtest.h> first):
//
//  - TestHost: stands in for the main window, so a page is tested without
//    it; it records what the page told the main window.
//  - WalkBindings(slot, factory, host): the generic test of a page's
//    key-to-widget table. For every row: a value written into the files is
//    shown by discard(); a value put into the widget is written by save();
//    a value the row refuses leaves every file as it was.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/shell/admin_glyphs.h"
#include "console/shell/console_page.h"
#include "console/shell/console_units.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/local_path.h"
#include "platform/testsupport.h"

namespace px::test {

class TestHost : public PageHost {
 public:
  // `installDir`: the console's directory (Apppath).
  explicit TestHost(const std::string& installDir) {
    ctx.program = QStringLiteral("quarvel");
    ctx.appDir = fromLocalPath(installDir);
    if (!ctx.appDir.endsWith(u'/')) ctx.appDir += u'/';
    ctx.languageFile = ctx.appDir + QStringLiteral("language.ini");
  }

  DesktopContext ctx;
  QString status;
  bool partner = false;
  bool fileRights = false;
  std::vector<QString> closedPages;  // class names, in the order they closed
  std::vector<QString> logLines;
  int refreshes = 0;
  int lanmesses = 0;
  // The dialogs of other units a page may open, by class name.
  QHash<QString, std::function<void(ConsolePage&)>> dialogs;

  const DesktopContext& context() const override { return ctx; }
  QString helpFile() const override { return ctx.appDir + QStringLiteral("PxlSmtp.hlp"); }
  bool partnerEdition() const override { return partner; }
  QPixmap partnerPicture(int index) const override { return PartnerHeaderPicture(index); }
  QString statusText() const override { return status; }
  void setStatusText(const QString& text) override { status = text; }
  bool fileRightsChanged() const override { return fileRights; }
  void setFileRightsChanged(bool changed) override { fileRights = changed; }
  void pageClosed(ConsolePage& page) override { closedPages.push_back(page.objectName()); }
  void updatelog(const QString& text) override { logLines.push_back(text); }
  void refreshallno() override { ++refreshes; }
  void lanmess() override { ++lanmesses; }
  std::function<void(ConsolePage&)> pageDialog(const QString& className) const override {
    return dialogs.value(className);
  }
};

// Every file below `dir` with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().string()] = px::test::read_file(e.path());
  }
  return out;
}

// Puts text into a row's edit as the user types it; false when the row
// has no edit.
inline bool typeInto(const Binding& b, QWidget* page, const QString& text) {
  bool typed = false;
  for (QWidget* w : BindingWidgets(b, page)) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setText(text);
      typed = true;
    } else if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr && c->isEditable()) {
      c->setEditText(text);
      typed = true;
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
      p->setPlainText(text);
      typed = true;
    }
  }
  return typed;
}

// Two values a row stores (as written in the file) and one it refuses ("" for none).
struct Samples {
  QString first, second, refused;
};

inline Samples samplesOf(const Binding& b) {
  const QStringList choices = QString::fromUtf8(b.choices != nullptr ? b.choices : "").split(u',');
  const std::uint16_t limit = b.key->max;
  switch (b.as) {
    case BindAs::kSwitch:
      return {b.inverted ? "0" : "1", b.inverted ? "1" : "0", {}};
    case BindAs::kText:
      return {"Sample text", "Other", limit > 0 ? QString(limit + 1, u'x') : QString()};
    case BindAs::kNumber: {
      std::int64_t a = std::clamp<std::int64_t>(7, b.min, b.max);
      std::int64_t c = a + 5 <= b.max ? a + 5 : a - 1;
      return {QString::number(a * b.scale), QString::number(c * b.scale), QStringLiteral("x")};
    }
    case BindAs::kChoice:
      return {choices.value(choices.size() - 1), choices.value(0), {}};
    case BindAs::kList:
    case BindAs::kItems:
      return {"alpha,beta", "gamma", {}};
  }
  return {};
}

inline std::string stored(const Binding& b, const SettingFiles& files) {
  return ReadSetting(*b.key, files.Reader(), b.place()).value_or("(missing)");
}

inline void WalkBindings(const PageSlot& slot, const PageFactory& create, TestHost& host) {
  const SettingFiles files(toLocalPath(host.ctx.appDir));
  test::MessageBoxRecorder boxes;
  std::unique_ptr<ConsolePage> page(create(host, nullptr));
  ASSERT_NE(page, nullptr) << slot.className;
  // Written -> shown: every row's key gets a value, then the page reloads.
  for (const Binding& b : page->bindings()) {
    SCOPED_TRACE(std::string(slot.className) + " " + b.widget + " <-> " + b.key->name);
    ASSERT_FALSE(BindingWidgets(b, page.get()).isEmpty()) << "no widget named " << b.widget;
    ASSERT_TRUE(WriteText(*b.key, files.Writer(), samplesOf(b).first.toStdString(), b.place()));
  }
  page->discard();
  for (const Binding& b : page->bindings()) {
    SCOPED_TRACE(std::string(slot.className) + " " + b.widget + " <-> " + b.key->name);
    EXPECT_EQ(ReadBinding(b, page.get()).text, samplesOf(b).first);
  }
  for (const Binding& b : page->bindings()) {
    SCOPED_TRACE(std::string(slot.className) + " " + b.widget + " <-> " + b.key->name);
    const Samples s = samplesOf(b);
    // Changed -> written.
    ShowBinding(b, page.get(), s.second.toStdString());
    EXPECT_TRUE(page->save());
    EXPECT_EQ(stored(b, files), s.second.toStdString());

    // Refused -> nothing written.
    if (s.refused.isEmpty() || !typeInto(b, page.get(), s.refused)) continue;
    const auto before = snapshot(toLocalPath(host.ctx.appDir));
    EXPECT_FALSE(page->save());
    EXPECT_EQ(snapshot(toLocalPath(host.ctx.appDir)), before);
    page->discard();
  }
  // A file of the page that cannot be written (here: a directory in its
  // place): the Save button says so, and the page stays modified.
  std::vector<SettingFile> done;
  for (const Binding& b : page->bindings()) {
    if (b.key->file == SettingFile::kRegistry || b.key->file == SettingFile::kUserRegistry ||
        b.key->file == SettingFile::kWinIni || std::find(done.begin(), done.end(), b.key->file) != done.end())
      continue;
    done.push_back(b.key->file);
    SCOPED_TRACE(std::string(slot.className) + " cannot write " + files.PathOf(b.key->file));
    const std::string path = files.PathOf(b.key->file);
    const std::string keep = px::test::read_file(path);
    page->setModified();
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // The box says why after its own words: the file and its reason.
    const QString why = QStringLiteral("The settings could not be saved.\n\n") + QString::fromStdString(path) +
                        QStringLiteral(": it is a directory, not a file; the file is left as it is.");
    const std::size_t shown = boxes.shown().size();
    page->saveAll();
    EXPECT_TRUE(page->isModified());
    bool said = false;
    for (std::size_t i = shown; i < boxes.shown().size(); ++i) said = said || boxes.shown()[i].text == why;
    EXPECT_TRUE(said);
    // So does closing with Yes to the save question: the page stays open
    // and modified.
    const std::size_t asked = boxes.shown().size();
    boxes.answer(QStringLiteral("Yes"));
    EXPECT_FALSE(page->closeQuery());
    EXPECT_TRUE(page->isModified());
    said = false;
    for (std::size_t i = asked; i < boxes.shown().size(); ++i) said = said || boxes.shown()[i].text == why;
    EXPECT_TRUE(said);
    std::filesystem::remove(path);
    ASSERT_TRUE(px::test::write_file(path, keep));
    page->discard();
    page->setSaved();
  }
}

}  // namespace px::test
