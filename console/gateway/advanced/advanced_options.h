#pragma once
// How the gateway page opens the Advanced Options dialog, and what the
// dialog asks the page: whether an entry is in the page's relay list (the
// Restriction tab refuses to reject an address that may relay).
#include <QString>

class QWidget;

namespace px {

struct DesktopContext;

// The gateway page's relay list, as the Restriction tab asks it.
class RelayListQuery {
 public:
  virtual ~RelayListQuery() = default;
  // True when the relay list holds exactly this entry (letter case ignored).
  virtual bool relayListHolds(const QString& entry) const = 0;
  // The caption of the relay list's label ("LBLallowrelay").
  virtual QString relayListCaption() const = 0;
};

// Creates the Advanced Options dialog owned by `owner`, shows it modally and
// frees it when it returns. `relay` may be null (no relay list to ask).
void ShowAdvancedOptions(const DesktopContext& ctx, QWidget* owner, const RelayListQuery* relay);

}  // namespace px
