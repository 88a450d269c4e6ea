#pragma once
// TFDwnload: the update downloader's one window, shown by a run started
// without a switch ("Update Now" of the console). The run itself, its
// files, log lines and exit status, is UpdateRun's (update_run.h); the
// window shows it and its Exit button aborts it.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "desktop/common/context.h"
#include "tools/download/update_run.h"

namespace px::download {

class TFDwnload : public QWidget, private RunView {
  Q_OBJECT

 public:
  // `args`: the command line after the program name.
  TFDwnload(const DesktopContext& ctx, const QStringList& args, QWidget* parent = nullptr);
  ~TFDwnload() override;

  using Mode = UpdateRun::Mode;

  // The start: lock, texts, settings, window, transfer.
  void FormCreate() { run_->FormCreate(); }

  bool ended() const { return run_->ended(); }
  int exitStatus() const { return run_->exitStatus(); }
  Mode mode() const { return run_->mode(); }
  const DownloadTexts& texts() const { return run_->texts(); }
  UpdateRun& run() { return *run_; }

  // Components.
  QProgressBar* Gauge1;
  QLabel* Label3;
  QLabel* Source;
  QLabel* Destination;
  QLabel* size;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* lastupdated;
  QPushButton* Button1;

 signals:
  void programEnded(int status);

 public slots:
  // The Exit button; also the end of the session.
  void Button1Click() { run_->Button1Click(); }

 private:
  void showTexts(const DownloadTexts& texts) override;
  void showCaption(const QString& caption) override { setWindowTitle(caption); }
  void showWindow() override;
  void hideWindow() override { hide(); }
  void showLastUpdate(const QString& text) override { lastupdated->setText(text); }
  void showStatus(const QString& text) override { Label3->setText(text); }
  void showSource(const QString& text) override { Source->setText(text); }
  void showTransfer(const QString& source, const QString& name, const QString& sizeText, int maximum) override;
  void showProgress(int value) override { Gauge1->setValue(value); }
  void hideProgress() override { Gauge1->hide(); }
  void showBox(Box kind, const QString& text) override;

  DesktopContext ctx_;
  // Last: its end may still be shown.
  std::unique_ptr<UpdateRun> run_;
};

}  // namespace px::download
