#pragma once
// What the gateway page and its dialogs share in building their controls.
#include <QPushButton>
#include <QString>

namespace px::gatewayui {

// `w` with its object name.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// A push button that is no default button of its dialog.
inline QPushButton* Button(const char* name, const char* caption) {
  auto* b = Named(new QPushButton(QString::fromLatin1(caption)), name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace px::gatewayui
