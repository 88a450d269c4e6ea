/*
 * Keeps a pair of list boxes in step with data lines of the form "pattern,target,target". lines_
 * holds the data: load() fills it, and changesendto() rebuilds the right list from it when a
 * pattern is clicked. The add and delete methods change lines_ and the visible lists together,
 * after reporting the change through host_.changed(). Changes on the right side need a pattern
 * selected on the left, because the targets are stored in that pattern's line. Patterns are
 * matched without regard to case.
 */
#include "console/gateway/advanced/mail_lists.h"

#include <QGridLayout>

#include "desktop/common/list_helpers.h"
#include "utility/gateway/smtp_registry.h"
#include "utility/gateway/validators.h"

namespace px::advopt {

namespace {

// Copies the row texts in display order, in the form that gateway::isfound() takes.
std::vector<std::string> toStd(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

}  // namespace

MailList::MailList(QWidget* parent, const Names& n, const QString& leftCaption, const QString& rightCaption, Host host)
    : QObject(parent), host_(std::move(host)) {
  leftLabel = MakeNamed<QLabel>(parent, n.leftLabel);
  leftLabel->setText(leftCaption);
  leftEdit = MakeNamed<QLineEdit>(parent, n.leftEdit);
  leftList = MakeNamed<QListWidget>(parent, n.leftList);
  leftAddButton = MakeNamed<QPushButton>(parent, n.leftAdd);
  leftDelButton = MakeNamed<QPushButton>(parent, n.leftDel);
  leftDelAllButton = MakeNamed<QPushButton>(parent, n.leftDelAll);
  rightLabel = MakeNamed<QLabel>(parent, n.rightLabel);
  rightLabel->setText(rightCaption);
  rightEdit = MakeNamed<QLineEdit>(parent, n.rightEdit);
  rightList = MakeNamed<QListWidget>(parent, n.rightList);
  rightAddButton = MakeNamed<QPushButton>(parent, n.rightAdd);
  rightDelButton = MakeNamed<QPushButton>(parent, n.rightDel);
  rightDelAllButton = MakeNamed<QPushButton>(parent, n.rightDelAll);

  auto* grid = new QGridLayout(parent);
  grid->addWidget(leftLabel, 0, 0, 1, 3);
  grid->addWidget(leftEdit, 1, 0, 1, 3);
  grid->addWidget(leftList, 2, 0, 1, 3);
  grid->addWidget(leftAddButton, 3, 0);
  grid->addWidget(leftDelButton, 3, 1);
  grid->addWidget(leftDelAllButton, 3, 2);
  grid->addWidget(rightLabel, 0, 3, 1, 3);
  grid->addWidget(rightEdit, 1, 3, 1, 3);
  grid->addWidget(rightList, 2, 3, 1, 3);
  grid->addWidget(rightAddButton, 3, 3);
  grid->addWidget(rightDelButton, 3, 4);
  grid->addWidget(rightDelAllButton, 3, 5);

  for (QPushButton* b : {leftAddButton, rightAddButton}) b->setText(QStringLiteral("Add"));
  for (QPushButton* b : {leftDelButton, rightDelButton}) b->setText(QStringLiteral("Delete"));
  for (QPushButton* b : {leftDelAllButton, rightDelAllButton}) b->setText(QStringLiteral("Del All"));
  // load() does not touch the buttons, so after it Del All stays off until enablebtns() or
  // setListEnabled(true) looks at the row counts.
  for (QPushButton* b :
       {leftAddButton, leftDelButton, leftDelAllButton, rightAddButton, rightDelButton, rightDelAllButton})
    b->setEnabled(false);
  leftList->setSortingEnabled(true);
  rightList->setSortingEnabled(true);

  // The filters are children of their edits, which delete them. Enter runs the same method as the
  // Add button, so both ways go through the same checks.
  new KeyFilter(leftEdit, kAddressSet, [this] { leftAdd(); });
  new KeyFilter(rightEdit, kAddressSet, [this] { rightAdd(); });
  connect(leftEdit, &QLineEdit::textChanged, this,
          [this](const QString& t) { leftAddButton->setEnabled(!t.isEmpty()); });
  connect(rightEdit, &QLineEdit::textChanged, this,
          [this](const QString& t) { rightAddButton->setEnabled(!t.isEmpty()); });
  connect(leftList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    leftDelButton->setEnabled(true);
    changesendto(item->text());
    // changesendto() replaces the rows but leaves the buttons alone, so Del All must follow the
    // new count here.
    rightDelAllButton->setEnabled(rightList->count() > 0);
  });
  connect(rightList, &QListWidget::itemClicked, this, [this] { rightDelButton->setEnabled(true); });
  connect(leftAddButton, &QPushButton::clicked, this, &MailList::leftAdd);
  connect(leftDelButton, &QPushButton::clicked, this, &MailList::leftDelete);
  connect(leftDelAllButton, &QPushButton::clicked, this, &MailList::leftDeleteAll);
  connect(rightAddButton, &QPushButton::clicked, this, &MailList::rightAdd);
  connect(rightDelButton, &QPushButton::clicked, this, &MailList::rightDelete);
  connect(rightDelAllButton, &QPushButton::clicked, this, &MailList::rightDeleteAll);
}

// Cuts the line at its first comma: "p,t1,t2" gives "p". A line without a comma is a pattern that
// has no targets yet, and it is returned whole.
QString MailList::patternOf(const QString& line) {
  const int comma = line.indexOf(u',');
  return comma < 0 ? line : line.left(comma);
}

// Compares whole row texts without regard to case, so "ABC" counts as a duplicate of "abc".
bool MailList::listHolds(const QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString MailList::selectedPattern() const {
  const auto selected = leftList->selectedItems();
  return selected.isEmpty() ? QString() : selected.first()->text();
}

void MailList::load(const QStringList& lines) {
  lines_ = lines;
  // Sorting is off while the rows go in, so the list is sorted once at the end and not at every
  // insertion.
  leftList->setSortingEnabled(false);
  leftList->clear();
  rightList->clear();
  for (const QString& line : lines_) AddListBoxItem(leftList, patternOf(line));
  leftList->setSortingEnabled(true);
  leftList->sortItems();
  // Row 0 is the first pattern in sort order, not the first data line: for the lines "b,t1" and
  // "a,t2" the right list shows t2.
  if (leftList->count() > 0) changesendto(leftList->item(0)->text());
  // With nothing selected, the right-hand Add, Delete and Del All warn and change no data,
  // although targets are on show.
  leftList->clearSelection();
}

// Collects the targets from every line whose pattern matches. An unknown pattern, or one without
// targets, leaves the right list empty.
void MailList::changesendto(const QString& pattern) {
  rightList->clear();
  for (const QString& line : lines_) {
    if (patternOf(line).compare(pattern, Qt::CaseInsensitive) != 0) continue;
    const QStringList parts = line.split(u',');
    for (int i = 1; i < parts.size(); ++i) {
      const QString target = i + 1 < parts.size() ? parts[i].trimmed() : parts[i];
      // Lower case is for display; lines_ keeps the spelling it was given. Comparisons between a
      // row and a line therefore have to ignore case.
      AddListBoxItem(rightList, target.toLower());
    }
  }
}

void MailList::leftAdd() {
  // The edit gets the result of getaddress() before the checks, so a refused entry stays there in
  // that form to be corrected.
  leftEdit->setText(QString::fromStdString(gateway::getaddress(leftEdit->text().toStdString())));
  const QString text = leftEdit->text().trimmed();
  // A pattern may stand in just one of two partner lists. This is checked first, so the warning
  // can name the other list by its two captions.
  if (partner_ != nullptr && listHolds(partner_->leftList, text)) {
    host_.warn(host_.text("Msgalreadyinanother") + QStringLiteral(" \"") + partner_->leftLabel->text() + u'-' +
               partner_->rightLabel->text() + u'"');
  } else if (listHolds(leftList, text) || gateway::isfound(text.toStdString(), toStd(leftList))) {
    host_.warn(host_.text("Msgalreadyexists"));
  } else if (!gateway::StorableSubkeyName(text.toStdString())) {
    // The pattern names a registry key: at most 255 characters.
    host_.warn(host_.text("MSGinvalidentry"));
  } else {
    host_.changed();
    AddListBoxItem(leftList, text);
    // The new line is the bare pattern; rightAdd() later appends the targets to it.
    lines_ << text;
    leftEdit->clear();
    leftAddButton->setEnabled(false);
    leftDelAllButton->setEnabled(true);
  }
  leftEdit->setFocus();
}

void MailList::rightAdd() {
  const QString pattern = selectedPattern();
  if (pattern.isEmpty()) {
    host_.warn(host_.text("Msgselectaddress"));
    return;
  }
  const QString text = rightEdit->text().trimmed();
  // A target needs an "@" with something after it, and no "*". For "ab@" the position is 2, and 2
  // + 1 reaches the size 3, so it is refused.
  const int at = text.indexOf(u'@');
  if (listHolds(rightList, text)) {
    host_.warn(host_.text("Msgalreadyexists"));
  } else if (at < 0 || at + 1 >= text.size() || text.contains(u'*')) {
    host_.warn(host_.text("Msginvalidid"));
  } else {
    host_.changed();
    AddListBoxItem(rightList, text);
    // Appends to the line of the selected pattern: "p,t1" becomes "p,t1,t2". Without this the
    // target would be in the right list but not in the data, and would vanish at the next
    // changesendto().
    for (QString& line : lines_)
      if (patternOf(line).compare(pattern, Qt::CaseInsensitive) == 0) line += u',' + text;
    rightEdit->clear();
    rightAddButton->setEnabled(false);
    rightDelAllButton->setEnabled(true);
  }
  rightEdit->setFocus();
}

void MailList::leftDelete() {
  const QString pattern = selectedPattern();
  if (!pattern.isEmpty()) {
    host_.changed();
    for (int i = 0; i < lines_.size(); ++i) {
      if (patternOf(lines_[i]).compare(pattern, Qt::CaseInsensitive) == 0) {
        lines_.removeAt(i);
        break;
      }
    }
    // Deleting a QListWidgetItem also takes its row out of the list. It has to happen before the
    // count below decides about Del All.
    delete leftList->selectedItems().first();
    rightList->clear();
  }
  leftDelButton->setEnabled(false);
  leftDelAllButton->setEnabled(leftList->count() > 0);
  leftEdit->setFocus();
}

// Needs no selection. The targets go along with the patterns, since they exist only within the
// patterns' lines.
void MailList::leftDeleteAll() {
  host_.changed();
  lines_.clear();
  leftList->clear();
  rightList->clear();
  leftDelAllButton->setEnabled(false);
  rightDelAllButton->setEnabled(false);
  leftDelButton->setEnabled(false);
  leftEdit->setFocus();
}

void MailList::rightDelete() {
  const QString pattern = selectedPattern();
  if (pattern.isEmpty()) {
    host_.warn(host_.text("Msgselectaddress"));
    rightDelButton->setEnabled(false);
    return;
  }
  const auto targets = rightList->selectedItems();
  if (!targets.isEmpty()) {
    host_.changed();
    const QString target = targets.first()->text();
    for (QString& line : lines_) {
      if (patternOf(line).compare(pattern, Qt::CaseInsensitive) != 0) continue;
      QStringList parts = line.split(u',');
      // Starts at 1 because parts[0] is the pattern, which must stay even if it equals the target.
      // Removing t1 from "p,t1,t2" leaves "p,t2".
      for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].trimmed().compare(target, Qt::CaseInsensitive) == 0) {
          parts.removeAt(i);
          break;
        }
      }
      line = parts.join(u',');
      break;
    }
    delete targets.first();
  }
  rightDelButton->setEnabled(false);
  rightDelAllButton->setEnabled(rightList->count() > 0);
  rightEdit->setFocus();
}

void MailList::rightDeleteAll() {
  const QString pattern = selectedPattern();
  if (pattern.isEmpty()) {
    host_.warn(host_.text("Msgselectaddress"));
    return;
  }
  host_.changed();
  // Cuts the line back to its pattern: "p,t1,t2" becomes "p". The pattern itself stays in the
  // list, ready for new targets.
  for (QString& line : lines_)
    if (patternOf(line).compare(pattern, Qt::CaseInsensitive) == 0) line = patternOf(line);
  rightList->clear();
  rightDelAllButton->setEnabled(false);
  rightDelButton->setEnabled(false);
  rightEdit->setFocus();
}

void MailList::setListEnabled(bool on) {
  for (QWidget* w :
       {static_cast<QWidget*>(leftLabel), static_cast<QWidget*>(leftEdit), static_cast<QWidget*>(leftList),
        static_cast<QWidget*>(rightLabel), static_cast<QWidget*>(rightEdit), static_cast<QWidget*>(rightList)})
    w->setEnabled(on);
  // Del All needs both a switched-on list and at least one row, so switching on an empty list
  // leaves it off.
  leftDelAllButton->setEnabled(on && leftList->count() > 0);
  rightDelAllButton->setEnabled(on && rightList->count() > 0);
}

// Looks at the row counts alone. Called after setListEnabled(false), it would turn Del All back on
// for a list with rows, so the order of the two calls matters.
void MailList::enablebtns() {
  leftDelAllButton->setEnabled(leftList->count() > 0);
  rightDelAllButton->setEnabled(rightList->count() > 0);
}

}  // namespace px::advopt
