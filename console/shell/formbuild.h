#pragma once
// Building the console's windows in code: every control carries its
// designed name as its object name, so tests and the text loaders find it.
#include <QObject>
#include <QPushButton>
#include <QString>

namespace px {

// `control` with its object name.
template <class T>
T* Named(T* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

// A push button of that name that never acts as the default button.
inline QPushButton* MakeButton(const char* name, const char* caption) {
  auto* b = Named(new QPushButton(QString::fromLatin1(caption)), name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace px
