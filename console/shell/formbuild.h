#pragma once
// Building the console's windows in code: every control carries its
// designed name as its object name, so tests and the text loaders find it.
#include <QObject>
#include <QString>

namespace px {

template <class T>
T* Named(T* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

}  // namespace px
