#pragma once
// What the report generator ("Report.exe") and the programs that start it
// on a day's logs (the console's report viewer, the tray monitor) agree on:
// its exit status beyond 0 (done) and 1 (failed).

namespace px {

// The generator wrote its files, but passed over lines of a report log it
// could not read whole (named on its standard error): the reports leave out
// what those lines said.
inline constexpr int kReportLinesPassedOver = 2;

}  // namespace px
