#pragma once
// The forwarding and routing lists of the Advanced Options dialog: one
// class, used four times (forward from, route from, forward to, route to).
// Each list maps a sender or recipient pattern (left side) to target
// addresses (right side). The data lines ("pattern,target,target") are what
// is saved; the left list shows the patterns, the right list the targets of
// the selected pattern.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "console/gateway/advanced/key_filter.h"

namespace px::advopt {

class MailList : public QObject {
  Q_OBJECT

 public:
  // The object names of one list's controls.
  struct Names {
    const char* leftLabel;
    const char* leftEdit;
    const char* leftList;
    const char* leftAdd;
    const char* leftDel;
    const char* leftDelAll;
    const char* rightLabel;
    const char* rightEdit;
    const char* rightList;
    const char* rightAdd;
    const char* rightDel;
    const char* rightDelAll;
  };
  // What the list needs of the dialog: its messages by key, the message
  // box, and the change flag of its tab.
  struct Host {
    std::function<QString(const char* key)> text;
    std::function<void(const QString& message)> warn;
    std::function<void()> changed;
  };

  // Builds the controls into `parent` (a group box), with the English
  // captions of the two labels.
  MailList(QWidget* parent, const Names& names, const QString& leftCaption, const QString& rightCaption, Host host);

  void setPartner(MailList* partner) { partner_ = partner; }

  // The data lines as read from the registry; the first pattern's targets
  // are shown, no pattern selected.
  void load(const QStringList& lines);
  const QStringList& lines() const { return lines_; }

  // Handlers (named as the left and right Add, Delete and Del All buttons).
  void leftAdd();
  void leftDelete();
  void leftDeleteAll();
  void rightAdd();
  void rightDelete();
  void rightDeleteAll();
  // Shows the targets of a pattern in the right list (changesendto).
  void changesendto(const QString& pattern);
  // Enables or disables the whole list (the hidden feature switch).
  void setListEnabled(bool on);
  // Del All buttons on when their lists have items.
  void enablebtns();

  QLabel* leftLabel;
  QLineEdit* leftEdit;
  QListWidget* leftList;
  QPushButton* leftAddButton;
  QPushButton* leftDelButton;
  QPushButton* leftDelAllButton;
  QLabel* rightLabel;
  QLineEdit* rightEdit;
  QListWidget* rightList;
  QPushButton* rightAddButton;
  QPushButton* rightDelButton;
  QPushButton* rightDelAllButton;

 private:
  // The selected pattern, or "" when none is selected.
  QString selectedPattern() const;
  static QString patternOf(const QString& line);
  static bool listHolds(const QListWidget* list, const QString& text);

  Host host_;
  MailList* partner_ = nullptr;
  QStringList lines_;
};

}  // namespace px::advopt
