/*
 * Edits one two-sided address list held in memory as comma-separated lines, each a pattern
 * followed by its targets. Loading fills these lines from stored data and shows the patterns on
 * the left; clicking a pattern rebuilds the right side from the lines. Each add or delete handler
 * changes the lines and the visible list box together, so the two must be kept in step. Storage is
 * written only by the save step, which uses the lines and not the list boxes. Both boxes sort
 * themselves, so a row number is no index into the lines and data is looked up by pattern text.
 */
#include "console/gateway/addresslist.h"

#include <QApplication>
#include <QGridLayout>
#include <QRegularExpressionValidator>

#include "console/gateway/gatewaywidgets.h"
#include "console/gateway/validators.h"
#include "console/shell/consolepage.h"
#include "desktop/common/general.h"
#include "desktop/common/unitmes.h"

namespace px {

namespace {

using gatewayui::Named;

// A button disabled at start.
QPushButton* Button(const char* name, const char* caption) {
  QPushButton* b = gatewayui::Button(name, caption);
  b->setEnabled(false);
  return b;
}

// The pattern of a data line: the text before its first comma.
QString PatternOf(const QString& line) { return line.section(u',', 0, 0); }

// A Qt list can have a current item that is not selected, so both conditions are tested before a
// handler acts on the row.
bool Selected(const QListWidget* list) {
  return list->currentItem() != nullptr && list->currentItem()->isSelected();
}

}  // namespace

// The design and the context are kept as references, so both must outlive the widget; a temporary
// design would dangle. The left side fills grid columns 0 and 1, the right side 2 and 3.
TAddressList::TAddressList(const AddressListDesign& design, const DesktopContext& ctx, QWidget* parent)
    : QWidget(parent), design_(design), ctx_(ctx) {
  leftLabel = Named(new QLabel(QString::fromLatin1(design.leftCaption)), design.leftLabel);
  leftEdit = Named(new QLineEdit, design.leftEdit);
  leftList = Named(new QListWidget, design.leftList);
  leftList->setSortingEnabled(true);
  leftAdd = Button(design.leftAdd, "Add");
  leftDel = Button(design.leftDel, "Delete");
  leftDelAll = Button(design.leftDelAll, "Del All");
  rightLabel = Named(new QLabel(QString::fromLatin1(design.rightCaption)), design.rightLabel);
  rightEdit = Named(new QLineEdit, design.rightEdit);
  rightList = Named(new QListWidget, design.rightList);
  rightList->setSortingEnabled(true);
  rightAdd = Button(design.rightAdd, "Add");
  rightDel = Button(design.rightDel, "Delete");
  rightDelAll = Button(design.rightDelAll, "Del All");
  for (QLabel* l : {leftLabel, rightLabel}) l->setTextFormat(Qt::PlainText);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  int column = 0;
  for (auto [label, edit, list, add, del, delAll] :
       {std::tuple{leftLabel, leftEdit, leftList, leftAdd, leftDel, leftDelAll},
        std::tuple{rightLabel, rightEdit, rightList, rightAdd, rightDel, rightDelAll}}) {
    grid->addWidget(label, 0, column, 1, 2);
    grid->addWidget(edit, 1, column);
    grid->addWidget(add, 1, column + 1);
    grid->addWidget(list, 2, column, 3, 1);
    grid->addWidget(del, 2, column + 1);
    grid->addWidget(delAll, 3, column + 1);
    // The address set: letters, digits, "*", "-", ".", "@", "_".
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9*\\-.@_]*")), edit));
    // Plain copies, because structured bindings cannot be captured portably by a lambda. They are
    // captured by value since the loop's variables are gone when the signal fires.
    QPushButton* addButton = add;
    QLineEdit* editField = edit;
    connect(edit, &QLineEdit::textChanged, this, [addButton, editField] {
      addButton->setEnabled(!editField->text().isEmpty());
    });
    column += 2;
  }
  // Return does not go through the Add button, so its disabled state gives no protection here and
  // the empty test is made again.
  connect(leftEdit, &QLineEdit::returnPressed, this, [this] {
    if (!leftEdit->text().trimmed().isEmpty()) addPatternClick();
    QApplication::beep();
  });
  connect(rightEdit, &QLineEdit::returnPressed, this, [this] {
    if (!rightEdit->text().trimmed().isEmpty()) addTargetClick();
    QApplication::beep();
  });
  connect(leftList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    leftDel->setEnabled(true);
    changesendto(item->text());
    rightDelAll->setEnabled(rightList->count() > 0);
  });
  connect(rightList, &QListWidget::itemClicked, this, [this] { rightDel->setEnabled(true); });
  connect(leftAdd, &QPushButton::clicked, this, [this] { addPatternClick(); });
  connect(leftDel, &QPushButton::clicked, this, [this] { deletePatternClick(); });
  connect(leftDelAll, &QPushButton::clicked, this, [this] { deleteAllPatternsClick(); });
  connect(rightAdd, &QPushButton::clicked, this, [this] { addTargetClick(); });
  connect(rightDel, &QPushButton::clicked, this, [this] { deleteTargetClick(); });
  connect(rightDelAll, &QPushButton::clicked, this, [this] { deleteAllTargetsClick(); });
}

// Falls back to the English text both when no message function is set and when it answers an empty
// string; the suffix is appended in either case.
void TAddressList::say(const char* key, const char* english, const QString& suffix) const {
  QString text = message ? message(key) : QString();
  if (text.isEmpty()) text = QString::fromLatin1(english);
  ShowBmpMessage(ctx_, 1, CaptionText(ctx_, Caption::kWarning), text + suffix);
}

// The lines must be complete before the right side is filled, since that reads them, and the
// buttons come last because they depend on the item counts. The lines keep their stored order,
// while the targets shown belong to the first pattern in sorted order.
void TAddressList::load() {
  leftList->clear();
  rightList->clear();
  lines.clear();
  for (const std::string& line : gateway::ReadAddressList(design_.key)) {
    lines << QString::fromStdString(line);
    AddListBoxItem(leftList, PatternOf(lines.back()));
  }
  if (leftList->count() > 0) changesendto(leftList->item(0)->text());
  enablebtns();
}

bool TAddressList::save() const {
  std::vector<std::string> out;
  for (const QString& line : lines) out.push_back(line.toStdString());
  return gateway::WriteAddressList(design_.key, out);
}

int TAddressList::lineOf(const QString& pattern) const {
  for (int i = 0; i < lines.size(); ++i) {
    if (PatternOf(lines[i]).compare(pattern, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void TAddressList::changesendto(const QString& pattern) {
  rightList->clear();
  for (const QString& line : lines) {
    if (PatternOf(line).compare(pattern, Qt::CaseInsensitive) != 0) continue;
    const QStringList targets = line.split(u',').mid(1);
    for (int i = 0; i < targets.size(); ++i) {
      const QString target = i + 1 < targets.size() ? targets[i].trimmed() : targets[i];
      AddListBoxItem(rightList, target.toLower());
    }
  }
}

QString TAddressList::selectedPattern() const { return Selected(leftList) ? leftList->currentItem()->text() : QString(); }

bool TAddressList::holds(const QString& text) const {
  for (int i = 0; i < leftList->count(); ++i) {
    if (leftList->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The partner list is asked first, then this one. A refused entry stays in the field for
// correction. The change callback runs before the lines are altered, here and in the other
// handlers, so it must not expect to read the new state.
void TAddressList::addPatternClick() {
  leftEdit->setText(QString::fromStdString(gateway::getaddress(leftEdit->text().toStdString())));
  const QString pattern = leftEdit->text().trimmed();
  std::vector<std::string> present;
  for (int i = 0; i < leftList->count(); ++i) present.push_back(leftList->item(i)->text().toStdString());
  if (partner_ != nullptr && partner_->holds(pattern)) {
    say("Msgalreadyinanother", "This Entry Exists found in ",
        QStringLiteral(" \"") + partner_->leftLabel->text() + u'-' + partner_->rightLabel->text() + u'"');
  } else if (holds(pattern) || gateway::isfound(pattern.toStdString(), present)) {
    say("Msgalreadyexists", "Entry Already Exists!");
  } else {
    touch();
    AddListBoxItem(leftList, pattern);
    lines << pattern;
    leftEdit->clear();
    leftAdd->setEnabled(false);
    leftDelAll->setEnabled(true);
  }
  leftEdit->setFocus();
}

void TAddressList::deletePatternClick() {
  if (Selected(leftList)) {
    touch();
    // The line is looked up while the item still exists, as its text is the key. takeItem passes
    // ownership to the caller, hence the delete.
    const int line = lineOf(leftList->currentItem()->text());
    if (line >= 0) lines.removeAt(line);
    delete leftList->takeItem(leftList->currentRow());
    rightList->clear();
  }
  leftDel->setEnabled(false);
  leftEdit->setFocus();
}

void TAddressList::deleteAllPatternsClick() {
  touch();
  lines.clear();
  leftList->clear();
  rightList->clear();
  leftDelAll->setEnabled(false);
  rightDelAll->setEnabled(false);
  leftDel->setEnabled(false);
  leftEdit->setFocus();
}

void TAddressList::addTargetClick() {
  const QString pattern = selectedPattern();
  if (pattern.isEmpty()) {
    say("Msgselectaddress", "Please Select From Address!");
    return;
  }
  // Duplicates are checked against the right box, which relies on it showing the selected
  // pattern's targets.
  const QString target = rightEdit->text().trimmed();
  bool present = false;
  for (int i = 0; i < rightList->count(); ++i)
    present |= rightList->item(i)->text().compare(target, Qt::CaseInsensitive) == 0;
  // Something must follow the first "@": "joe@" has it at index 3 with size 4 and is refused. The
  // input validator is shared with the pattern field and lets "*" through, so it is refused here.
  const qsizetype at = target.indexOf(u'@');
  if (present) {
    say("Msgalreadyexists", "Entry Already Exists!");
  } else if (at < 0 || at + 1 == target.size() || target.contains(u'*')) {
    say("Msginvalidid", "Not a Valid Email Id!");
  } else {
    touch();
    AddListBoxItem(rightList, target);
    for (QString& line : lines) {
      if (PatternOf(line).compare(pattern, Qt::CaseInsensitive) == 0) line += u',' + target;
    }
    rightEdit->clear();
    rightAdd->setEnabled(false);
    rightDelAll->setEnabled(true);
  }
  rightEdit->setFocus();
}

void TAddressList::deleteTargetClick() {
  const QString pattern = selectedPattern();
  if (pattern.isEmpty()) {
    say("Msgselectaddress", "Please Select From Address!");
    rightDel->setEnabled(false);
    return;
  }
  if (Selected(rightList)) {
    touch();
    const QString target = rightList->currentItem()->text();
    const int line = lineOf(pattern);
    if (line >= 0) {
      QStringList parts = lines[line].split(u',');
      for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].trimmed().compare(target, Qt::CaseInsensitive) == 0) {
          parts.removeAt(i);
          break;
        }
      }
      lines[line] = parts.join(u',');
    }
    delete rightList->takeItem(rightList->currentRow());
  }
  rightDel->setEnabled(false);
  rightEdit->setFocus();
}

void TAddressList::deleteAllTargetsClick() {
  const QString pattern = selectedPattern();
  if (pattern.isEmpty()) {
    say("Msgselectaddress", "Please Select From Address!");
    return;
  }
  touch();
  const int line = lineOf(pattern);
  if (line >= 0) lines[line] = PatternOf(lines[line]);
  rightList->clear();
  rightDelAll->setEnabled(false);
  rightDel->setEnabled(false);
  rightEdit->setFocus();
}

void TAddressList::enablebtns() {
  leftDelAll->setEnabled(leftList->count() > 0);
  rightDelAll->setEnabled(rightList->count() > 0);
}

}  // namespace px
