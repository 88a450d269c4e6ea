#pragma once
// Building the console's windows in code: every control carries its
// designed name as its object name, so tests and the text loaders find it.
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace px {

// `control` with its object name.
template <class T>
T* Named(T* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

// A new control of class `T` below `parent` with its object name and, when
// given, its caption.
template <class T>
T* MakeNamed(QWidget* parent, const char* name, const QString& text = {}) {
  T* control = Named(new T(parent), name);
  if constexpr (requires { control->setText(text); }) {
    if (!text.isEmpty()) control->setText(text);
  }
  return control;
}

// A push button of that name that never acts as the default button.
inline QPushButton* MakeButton(const char* name, const char* caption, QWidget* parent = nullptr) {
  auto* b = Named(new QPushButton(QString::fromLatin1(caption), parent), name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace px
