/*
 * Ties each key of the language file's [MainForm] section to the TrayTexts member it fills. The
 * table kKeys holds these pairs, and load() hands it to LoadTextTable together with the object to
 * fill, so no text needs reading code of its own. The constructor completes the built-in texts
 * before that, which leaves an object usable even when nothing is loaded. informationCaption() is
 * put together from two loaded texts at each call, so it follows whatever load() put there.
 */
#include "tray/tray_texts.h"

#include "desktop/common/text_table.h"
#include "utility/setting_catalogue.h"

namespace px::lanter {

namespace {

// The left side is the spelling a language file must use, the right side the member it fills. They
// often differ: "PPExit" fills exit1, "PPMailTarristo" fills MailTarristo1 and
// "ParceloxAdmin-Error" fills ParceloxAdminError. A member can be renamed freely as long as its
// row follows, but a changed key loses the translations stored under the old one. A text added to
// the struct needs a row here too, or it stays in built-in English whatever the language file
// holds.
constexpr TextField<TrayTexts> kKeys[] = {
    {"PPExit", &TrayTexts::exit1},
    {"PPViewLogs", &TrayTexts::ViewLogs1},
    {"PPViewFTPLog", &TrayTexts::ViewFTPLog1},
    {"PPMenuViewWeek", &TrayTexts::menuviewweek},
    {"PPAutoDownload", &TrayTexts::autodownload},
    {"PPMenuFullVirus", &TrayTexts::menufullvirus},
    {"PPAboutParcelox", &TrayTexts::aboutparcelox},
    {"PPMailTarristo", &TrayTexts::MailTarristo1},
    {"PPViewAutoFTPLog", &TrayTexts::ViewAutoftplog},
    {"PPDownloadMails", &TrayTexts::DownloadMails1},
    {"PPParceloxDisable", &TrayTexts::Parceloxdisable},
    {"PPParceloxUpdate", &TrayTexts::ParceloxUpdate1},
    {"PPParceloxEnabled", &TrayTexts::ParceloxEnabled1},
    {"PPViewParceloxLog", &TrayTexts::ViewParceloxLogs1},
    {"PPStopParceloxService", &TrayTexts::StopParceloxService1},
    {"PPInstallParceloxasservice", &TrayTexts::InstallParceloxasservice1},
    {"PopupTitle", &TrayTexts::PopupTitle},
    {"Popuptext", &TrayTexts::Popuptext},
    {"TrayTipCap", &TrayTexts::TrayTipCap},
    {"TipLastupdated", &TrayTexts::TipLastupdated},
    {"Capsysteminformation", &TrayTexts::Capsysteminformation},
    {"CapAutoDownloadEnabled", &TrayTexts::CapAutoDownloadEnabled},
    {"CapAutoDownloadDisabled", &TrayTexts::CapAutoDownloadDisabled},
    {"CapParceloxIsEnabled", &TrayTexts::CapParceloxIsEnabled},
    {"CapParceloxIsDisabled", &TrayTexts::CapParceloxIsDisabled},
    {"CapParceloxEnabled", &TrayTexts::CapParceloxEnabled},
    {"CapParceloxDisabled", &TrayTexts::CapParceloxDisabled},
    {"CapDownloadPOP3Mails", &TrayTexts::CapDownloadPOP3Mails},
    {"CapPOP3DownloaderInactive", &TrayTexts::CapPOP3DownloaderInactive},
    {"ParceloxAdmin-Error", &TrayTexts::ParceloxAdminError},
    {"ParceloxAdmin", &TrayTexts::ParceloxAdmin},
    {"Information", &TrayTexts::Information},
    {"DownloadExeFileNotFound", &TrayTexts::DownloadExeFileNotFound},
    {"CannotFindQuenbyexe", &TrayTexts::CannotFindQuenbyexe},
    {"UnabletoFindTARRISTEXE", &TrayTexts::UnabletoFindTARRISTEXE},
    {"LogParceloxIniNotFound", &TrayTexts::LogParceloxIniNotFound},
    {"LogManuallyInvokingFtpdownloader", &TrayTexts::LogManuallyInvokingFtpdownloader},
    {"LogUnable2GetAddrOfRegisterServiceProcess", &TrayTexts::LogUnable2GetAddrOfRegisterServiceProcess},
    {"LogInvalidProxyAddress", &TrayTexts::LogInvalidProxyAddress},
    {"LogInvalidProxyPort", &TrayTexts::LogInvalidProxyPort},
    {"LogInvalidPassword", &TrayTexts::LogInvalidPassword},
    {"LogInvalidUserName", &TrayTexts::LogInvalidUserName},
    {"LogCannotFindVerInfo", &TrayTexts::LogCannotFindVerInfo},
    {"LogUnable2CompareVerDates", &TrayTexts::LogUnable2CompareVerDates},
    {"LogConnectingViaProxyNPort", &TrayTexts::LogConnectingViaProxyNPort},
    {"LogUnable2StandardizeDateFormat", &TrayTexts::LogUnable2StandardizeDateFormat},
    {"LogFilePathNotFoundInIni", &TrayTexts::LogFilePathNotFoundInIni},
    {"LogDirPathNotFoundInIni", &TrayTexts::LogDirPathNotFoundInIni},
    {"LogVersionReqTimeNotFound", &TrayTexts::LogVersionReqTimeNotFound},
    {"LogCheckIntervalTimeNotFound", &TrayTexts::LogCheckIntervalTimeNotFound},
    {"LogReqURLNotFoundinParceloxINI", &TrayTexts::LogReqURLNotFoundinParceloxINI},
    {"LogReqURLfromServer", &TrayTexts::LogReqURLfromServer},
    {"LogReqIPFromServer", &TrayTexts::LogReqIPFromServer},
    {"LogReqPortFromServer", &TrayTexts::LogReqPortFromServer},
    {"LogReqLoginNameFromServer", &TrayTexts::LogReqLoginNameFromServer},
    {"LogReqPasswordFromServer", &TrayTexts::LogReqPasswordFromServer},
    {"LogHttpResponse", &TrayTexts::LogHttpResponse},
    {"LogHttpResonPhrase", &TrayTexts::LogHttpResonPhrase},
    {"LogDelayPageFromProxy", &TrayTexts::LogDelayPageFromProxy},
    {"LogNewVerFoundInvokingFTP", &TrayTexts::LogNewVerFoundInvokingFTP},
    {"LogAntiVirusVerMatches", &TrayTexts::LogAntiVirusVerMatches},
    {"LogVerReqFailed", &TrayTexts::LogVerReqFailed},
    {"LogInvokingDirectAutomaticDownloader", &TrayTexts::LogInvokingDirectAutomaticDownloader},
    {"LogInvokingNetDownloader", &TrayTexts::LogInvokingNetDownloader},
    {"logFailSafeTriggered", &TrayTexts::logFailSafeTriggered},
    {"DoUWish2DisableParcelox", &TrayTexts::DoUWish2DisableParcelox},
    {"PlsReStartURMachine", &TrayTexts::PlsReStartURMachine},
    {"CannotFindPendrowexe", &TrayTexts::CannotFindPendrowexe},
    {"CannotFindYarrowickexe", &TrayTexts::CannotFindYarrowickexe},
    {"NoServiceUnit", &TrayTexts::NoServiceUnit},
    {"ReportLOGFileEmpty", &TrayTexts::ReportLOGFileEmpty},
    {"AutoFTPLogisEmpty", &TrayTexts::AutoFTPLogisEmpty},
    {"DownloadlogFileEmpty", &TrayTexts::DownloadlogFileEmpty},
};

}  // namespace

// This text quotes the default of kHTTPHost from the setting catalogue, so the message and the
// address in use cannot drift apart when the default changes. Building it here also spares the
// header the catalogue. load() may still replace the whole text, quoted address included.
TrayTexts::TrayTexts()
    : LogReqURLNotFoundinParceloxINI(QStringLiteral("Request URL not found in Parcelox.ini. Using \"") +
                                     QString::fromLatin1(keys::config::kHTTPHost.def) +
                                     QStringLiteral("\" as default")) {}

// Runs over the built-in texts, so it must come after construction. Captions already copied into
// menu items do not change with it; FormCreate sets them again afterwards.
void TrayTexts::load(const LanguageFile& lan) {
  LoadTextTable<TrayTexts>(lan, QStringLiteral("MainForm"), kKeys, *this);
}

// Information takes the place of %s in ParceloxAdmin. The two blanks before %s are part of the
// text, and the dash comes from Information.
QString TrayTexts::informationCaption() const { return FormatText(ParceloxAdmin, {Information}); }

}  // namespace px::lanter
