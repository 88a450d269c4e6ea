// TdlgCounter: the counter "Properties" dialog.
#include "tools/vantaro/counter_properties.h"

#include <QLocale>
#include <QVBoxLayout>

#include "tools/sysinfo/inventory.h"

namespace px::vantaro {

namespace {

// Adds one "caption: value" row, with an empty value shown as the not-available text. The layout
// of `box` must be a QFormLayout, because the cast does not check it. The bare caption is kept as
// a property of the value label, which is how valueOf() finds the row again.
void addRow(QGroupBox* box, const QString& caption, const QString& value) {
  auto* form = static_cast<QFormLayout*>(box->layout());
  auto* v = new QLabel(value.isEmpty() ? sysinfo::notAvailable() : value, box);
  // Names and descriptions come from the library; as plain text, angle brackets in them are shown
  // and not read as markup.
  v->setTextFormat(Qt::PlainText);
  v->setWordWrap(true);
  v->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->setProperty("caption", caption);
  form->addRow(caption + u':', v);
}

}  // namespace

QString TdlgCounter::frequencyText(long ticks) {
  // The locale is fixed so that the grouping does not follow the user's settings: 1000000 gives
  // "1,000,000" everywhere.
  QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(static_cast<qlonglong>(ticks));
}

TdlgCounter::TdlgCounter(const PerfLibrary& library, const QString& object, const QString& counter, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TdlgCounter"));
  setWindowTitle(QStringLiteral("Properties"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  gbCounter = new QGroupBox(QStringLiteral("Counter"), this);
  gbCounter->setObjectName(QStringLiteral("gbCounter"));
  gbCounter->setLayout(new QFormLayout);
  gbObject = new QGroupBox(QStringLiteral("Object"), this);
  gbObject->setObjectName(QStringLiteral("gbObject"));
  gbObject->setLayout(new QFormLayout);
  layout->addWidget(gbCounter);
  layout->addWidget(gbObject);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  layout->addWidget(btnOK, 0, Qt::AlignRight);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  const PerfObject* o = library.object(object);
  const CounterDef* c = nullptr;
  // An unknown object leaves both pointers null, an unknown or empty counter name leaves only `c`
  // null. `c` points into the object's own list and is not kept beyond the constructor.
  if (o != nullptr)
    for (const CounterDef& d : o->counters)
      if (d.name == counter) c = &d;
  if (c != nullptr) {
    addRow(gbCounter, QStringLiteral("Name"), c->name);
    addRow(gbCounter, QStringLiteral("Type"), c->type);
    addRow(gbCounter, QStringLiteral("Default Scale"), QStringLiteral("0"));
    addRow(gbCounter, QStringLiteral("Size"), QStringLiteral("8"));
    addRow(gbCounter, QStringLiteral("Detail Level"), QStringLiteral("Novice"));
    addRow(gbCounter, QStringLiteral("Description"), c->description);
  } else {
    // Hiding the group also takes its rows out of valueOf(), so "Name" then means the object's
    // name.
    gbCounter->setVisible(false);
  }
  if (o != nullptr) {
    addRow(gbObject, QStringLiteral("Name"), o->name);
    // first() must not be called on an empty list, so an object without counters gets an empty
    // value.
    addRow(gbObject, QStringLiteral("Default Counter"), o->counters.isEmpty() ? QString() : o->counters.first().name);
    addRow(gbObject, QStringLiteral("Code Page"), QString());
    addRow(gbObject, QStringLiteral("Detail Level"), QStringLiteral("Novice"));
    addRow(gbObject, QStringLiteral("Instance Count"), QString::number(o->instances.size()));
    addRow(gbObject, QStringLiteral("Counter Count"), QString::number(o->counters.size()));
    // A negative up time counts as unknown and shows as not available; otherwise it has two
    // decimals, as in "93784.52 s".
    addRow(gbObject, QStringLiteral("Performance Time"),
           library.upTime() < 0 ? QString() : QString::number(library.upTime(), 'f', 2) + QStringLiteral(" s"));
    addRow(gbObject, QStringLiteral("Frequency"), frequencyText(sysinfo::clockTicks()));
    addRow(gbObject, QStringLiteral("Description"), o->description);
  }
}

QString TdlgCounter::valueOf(const QString& caption) const {
  // The labels that the form makes for the captions carry no "caption" property, so only value
  // labels match. Rows of a hidden group are passed over.
  for (QLabel* l : findChildren<QLabel*>())
    if (l->property("caption").toString() == caption && l->isVisibleTo(this)) return l->text();
  return {};
}

}  // namespace px::vantaro
