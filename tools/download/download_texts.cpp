#include "tools/download/download_texts.h"

#include "desktop/common/text_table.h"

namespace px::download {

namespace {

#define PX_TEXT(name) \
  { #name, &DownloadTexts::name }
constexpr TextField<DownloadTexts> kTextKeys[] = {
    PX_TEXT(ExitButton),
    PX_TEXT(SizeCaption),
    PX_TEXT(ToCaption),
    PX_TEXT(CapCtngProxyServer),
    PX_TEXT(CapCtngServer),
    PX_TEXT(CapLastUpdate),
    PX_TEXT(CapResumeDownLoad),
    PX_TEXT(CapReadRemoteFiles),
    PX_TEXT(CapCompareSzwithLocalFiles),
    PX_TEXT(CapChangeWrkDir),
    PX_TEXT(CapComparingFiles),
    PX_TEXT(CapCopyFrom),
    PX_TEXT(CapParceloxHTTPUpdate),
    PX_TEXT(CanNotAccessDownloadLog),
    PX_TEXT(DownLoadRunning),
    PX_TEXT(InvalidHostName),
    PX_TEXT(InvalidFTPport),
    PX_TEXT(InvalidTempDir),
    PX_TEXT(InvalidTargetDir),
    PX_TEXT(LogUserAtHostName),
    PX_TEXT(LogOpenSite),
    PX_TEXT(LogPassiveModeEnabled),
    PX_TEXT(LogSocksModeEnabled),
    PX_TEXT(LogInvalidFTPHostIneUpdateIni),
    PX_TEXT(LogInvalidFTPportInParceloxIni),
    PX_TEXT(LogInvalidTempDir),
    PX_TEXT(LogInvalidTargetDir),
    PX_TEXT(LogInvalidProxySettings),
    PX_TEXT(LogFTPAutoSession),
    PX_TEXT(LogFTPManualSession),
    PX_TEXT(LogLoclVerMathchesRemtVer),
    PX_TEXT(LogAutoCopySession),
    PX_TEXT(LogManualCopySession),
    PX_TEXT(LogInvalidUNCPath),
    PX_TEXT(LogConnectingProxy),
    PX_TEXT(LogConnectingHTTPDirect),
    PX_TEXT(LogReqFileNSizeInfo),
    PX_TEXT(LogConnectingFTPDirect),
    PX_TEXT(LogErrorOccured),
    PX_TEXT(LogTerminateFTPSession),
    PX_TEXT(LogLoggedIntoRemFTPServer),
    PX_TEXT(LogDirListingRequested),
    PX_TEXT(LogLoclFileMatchesRemtFile),
    PX_TEXT(LogFileDownloaded),
    PX_TEXT(LogErrorTimeOut),
    PX_TEXT(LogErrorUserAborted),
    PX_TEXT(LogFTPsessionTimedOut),
    PX_TEXT(LogFilesDownloadedTerminating),
    PX_TEXT(LogTerminateHTTPSession),
    PX_TEXT(LogErrorCannotCopySourcetoTarget),
    PX_TEXT(LogTerminateNetWorkCopySession),
    PX_TEXT(LogIntegrityChkFailed),
    PX_TEXT(LogHTTPsessionTimedOut),
    PX_TEXT(Logfilelist),
    PX_TEXT(Logisstarted),
    PX_TEXT(Logisnostarted),
    PX_TEXT(LogHTTPAutoSession),
    PX_TEXT(LogHTTPManualSession),
};
#undef PX_TEXT

}  // namespace

DownloadTexts LoadDownloadTexts(const QString& languageFile) {
  DownloadTexts texts;
  if (languageFile.isEmpty()) return texts;
  LoadTextTable<DownloadTexts>(LanguageFile(languageFile), QStringLiteral("Download"), kTextKeys, texts);
  return texts;
}

}  // namespace px::download
