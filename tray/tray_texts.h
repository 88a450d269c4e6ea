/*
 * Holds the captions, box texts and log lines of the tray monitor, each with an English default,
 * so that an object can be used before any language file is read. The form builds its menu from
 * these defaults, then calls load() at start-up and copies the loaded captions into the menu
 * items. Several captions only stand in until the menu is opened, when the form picks the text
 * that fits the current state. Texts with %s or %d are patterns: the place of the argument belongs
 * to the text, so a translation has to carry it too.
 */
#pragma once
// The texts of the tray monitor: section [MainForm] of its language file
// "<program>.lan" (a missing or empty key keeps the built-in English text).
// The texts that take arguments go through FormatText.
#include <QString>

#include "desktop/common/text_table.h"

namespace px::lanter {

// The members are plain data, reached through member pointers in the key table of the .cpp file,
// so each loaded text must stay a QString member of this struct.
struct TrayTexts {
  // Menu captions (keys "PP..."), by item.
  QString exit1 = QStringLiteral("Exit");
  QString ViewLogs1 = QStringLiteral("View Log Files");
  QString ViewFTPLog1 = QStringLiteral("View Download Log");
  QString menuviewweek = QStringLiteral("View Weekly Virus List");
  // Caption of a status line that cannot be clicked. Readini and each opening of the menu replace
  // it with one of the CapAutoDownload texts.
  QString autodownload = QStringLiteral("AutoDownload is Disabled");
  QString menufullvirus = QStringLiteral("View Full Virus List");
  QString aboutparcelox = QStringLiteral("About Parcelox");
  QString MailTarristo1 = QStringLiteral("Mail Debug Information");
  QString ViewAutoftplog = QStringLiteral("View Auto Update Log");
  QString DownloadMails1 = QStringLiteral("Download POP3 Mails");
  // Seen only until the menu is first refreshed; from then on the item reads CapParceloxEnabled or
  // CapParceloxDisabled.
  QString Parceloxdisable = QStringLiteral("Parcelox ");
  QString ParceloxUpdate1 = QStringLiteral("Download AntiVirus Update");
  // Also a status line: each opening of the menu sets it from the dispatcher's state.
  QString ParceloxEnabled1 = QStringLiteral("Parcelox is Inactive");
  QString ViewParceloxLogs1 = QStringLiteral("View Parcelox Log");
  // This caption and the next belong to actions that are kept out of the menu.
  QString StopParceloxService1 = QStringLiteral("Remove Parcelox Service");
  QString InstallParceloxasservice1 = QStringLiteral("Install Parcelox as Service");

  // Start-up, icon and menu.
  QString PopupTitle = QStringLiteral("Parcelox");
  // The notice's text outside the partner edition; the partner edition uses a fixed text that no
  // language file changes. PopupTitle serves both.
  QString Popuptext = QStringLiteral("Parcelox Database has Updated.");
  // Start of the icon's tip in the partner edition. The tip is rebuilt from the part before its
  // first "(", so this text must not contain one.
  QString TrayTipCap = QStringLiteral("Oxbarrow Parcelox");
  // The stored date of the last update takes the place of %s; gettip adds the blank and the
  // parentheses around it.
  QString TipLastupdated = QStringLiteral("Updated: %s");
  // Set at each opening of the menu, on an item that shows only where Vantaro.exe is found.
  QString Capsysteminformation = QStringLiteral("System Information");
  // Chosen when the automatic download setting is exactly "1"; any other value, or none, gives the
  // text below.
  QString CapAutoDownloadEnabled = QStringLiteral("AutoDownload is Enabled");
  QString CapAutoDownloadDisabled = QStringLiteral("AutoDownload is Disabled");
  QString CapParceloxIsEnabled = QStringLiteral("Parcelox is Active");
  QString CapParceloxIsDisabled = QStringLiteral("Parcelox is Inactive");
  // Names the action on offer, not the state: it is shown while the dispatcher is not running.
  // CapParceloxDisabled is its counterpart for a running one. The states themselves are the two
  // CapParceloxIs texts.
  QString CapParceloxEnabled = QStringLiteral("Enable Parcelox ");
  QString CapParceloxDisabled = QStringLiteral("Disable Parcelox");
  QString CapDownloadPOP3Mails = QStringLiteral("Download POP3 Mails");
  // Stands on the greyed mail item when popserv.dat is there but its active setting is not "1".
  QString CapPOP3DownloaderInactive = QStringLiteral("POP3 Downloader Inactive");
  QString ParceloxAdminError = QStringLiteral("Parcelox Admin - Error");
  // A pattern for captions: %s is filled by Information in informationCaption().
  QString ParceloxAdmin = QStringLiteral("Parcelox Admin  %s");
  QString Information = QStringLiteral("- Information");
  QString DownloadExeFileNotFound = QStringLiteral("Cannot find Download.exe!");
  QString CannotFindQuenbyexe = QStringLiteral("Cannot find Quenby.exe!");
  QString UnabletoFindTARRISTEXE = QStringLiteral("Unable to find TARRIST.EXE. Failed to create debug information.");
  // Shown in a box, not logged: at that moment no log directory has been read yet.
  QString LogParceloxIniNotFound = QStringLiteral("Unable to find PARCELOX.INI!!!");
  // Logged when the download is started from the menu.
  QString LogManuallyInvokingFtpdownloader = QStringLiteral("Manually Invoking downloader...");
  QString LogUnable2GetAddrOfRegisterServiceProcess =
      QStringLiteral("Unable to get address of function \"RegisterServiceProcess\"...");

  // Update check and connectivity probe.
  QString LogInvalidProxyAddress = QStringLiteral("Invalid proxy address specified...");
  QString LogInvalidProxyPort = QStringLiteral("Invalid proxy port specified...");
  QString LogInvalidPassword = QStringLiteral("Invalid proxy password specified...");
  QString LogInvalidUserName = QStringLiteral("Invalid proxy User Name specified...");
  QString LogCannotFindVerInfo = QStringLiteral("Cannot get version information from server...");
  QString LogUnable2CompareVerDates =
      QStringLiteral("Unable to compare Version dates. Possible error in PARCELOX.INI...");
  QString LogConnectingViaProxyNPort = QStringLiteral("Connecting via Proxy  %s : %s");
  QString LogUnable2StandardizeDateFormat = QStringLiteral("Unable to standardize date format...");
  QString LogFilePathNotFoundInIni =
      QStringLiteral("Log file path not found in Parcelox.Ini. Using Application path...");
  QString LogDirPathNotFoundInIni = QStringLiteral("Log directory doesnot exist. Using local path...");
  QString LogVersionReqTimeNotFound =
      QStringLiteral("Version request time not found in Parcelox.ini. Using 3600000 seconds as default...");
  QString LogCheckIntervalTimeNotFound =
      QStringLiteral("Check Interval time not found in Parcelox.ini. Using \"150000\" as default");
  QString LogReqURLNotFoundinParceloxINI;  // built with the built-in poll address
  QString LogReqURLfromServer = QStringLiteral("Requesting version information from URL  %s");
  QString LogReqIPFromServer = QStringLiteral("Proxy Address %s");
  QString LogReqPortFromServer = QStringLiteral("Proxy Port %s");
  QString LogReqLoginNameFromServer = QStringLiteral("Proxy Login Name %s");
  QString LogReqPasswordFromServer = QStringLiteral("Proxy Password %s");
  QString LogHttpResponse = QStringLiteral("HTTP Response: %s");
  QString LogHttpResonPhrase = QStringLiteral("HTTP ReasonPhrase: %s");
  QString LogDelayPageFromProxy =
      QStringLiteral("Delay page from proxy received. Waiting for proxy to connect to Internet...");
  QString LogNewVerFoundInvokingFTP = QStringLiteral("New Version Found Invoking Downloader...");
  QString LogAntiVirusVerMatches = QStringLiteral("Anti-virus Version Matches...");
  QString LogVerReqFailed = QStringLiteral("Error: %d  %s Version Request Failed...");
  QString LogInvokingDirectAutomaticDownloader =
      QStringLiteral("New Version Found Invoking Hourly Scheduled Downloader...");
  QString LogInvokingNetDownloader = QStringLiteral("Invoking network downloader...");

  // Housekeeping.
  QString logFailSafeTriggered =
      QStringLiteral("FailSafe Triggered! Moving files *without scanning* from IN to OUT for delivery.");

  // Service control.
  QString DoUWish2DisableParcelox = QStringLiteral("Do you wish to disable Parcelox?");
  QString PlsReStartURMachine =
      QStringLiteral("Please reboot your PC or restart your Mail-Server after this Operation.");
  QString CannotFindPendrowexe = QStringLiteral("Cannot find Pendrow.exe!");
  QString CannotFindYarrowickexe = QStringLiteral("Cannot find Yarrowick.exe!");
  // As a service with no service unit to drive: Pendrow only notes the request.
  QString NoServiceUnit = QStringLiteral(
      "Parcelox is set to run as a service (InstallAsNTService=1), but this installation has no service unit "
      "parcelox-dispatcher.service: Pendrow.exe only notes the request, so nothing was started or stopped. Install the "
      "unit, or set InstallAsNTService=0 in Parcelox.ini to let this menu start and stop Parcelox.");

  // Log commands.
  QString ReportLOGFileEmpty = QStringLiteral("Report.log is empty.");
  // Shown when the log does not exist. A log that is there but has no content is opened like any
  // other. The same holds for the texts of the other two logs.
  QString AutoFTPLogisEmpty = QStringLiteral("Autoftp.log is empty.");
  QString DownloadlogFileEmpty = QStringLiteral("Download.log is empty.");

  TrayTexts();
  // Replaces every text whose key holds text in [MainForm] of `lan`.
  void load(const LanguageFile& lan);

  // "Parcelox Admin  - Information": the caption of information boxes.
  QString informationCaption() const;
};

}  // namespace px::lanter
