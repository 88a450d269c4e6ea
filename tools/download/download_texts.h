#pragma once
// The texts of the update downloader: captions, status lines, message boxes
// and log lines, in English as built in, replaced key by key from
// "download.lan" [Download]. A missing or empty key keeps the English text.
//
// Texts with "%s" or "%d" take their arguments through FormatText only
// (desktop/common/text_table.h): a language file never becomes a format
// string.
#include <QString>

#include "desktop/common/text_table.h"

namespace px::download {

struct DownloadTexts {
  // Captions.
  QString ExitButton = QStringLiteral("Exit");
  QString SizeCaption = QStringLiteral("Size: ");
  QString ToCaption = QStringLiteral("To: ");
  // Status line and form caption.
  QString CapCtngProxyServer = QStringLiteral("Connecting to proxy server...");
  QString CapCtngServer = QStringLiteral("Connecting to %s ...");
  QString CapLastUpdate = QStringLiteral("Last Update : %s ");
  QString CapResumeDownLoad = QStringLiteral("%s Resuming Download...");
  QString CapReadRemoteFiles = QStringLiteral("Reading files from remote directory...");
  QString CapCompareSzwithLocalFiles = QStringLiteral("Comparing sizes with local files...");
  QString CapChangeWrkDir = QStringLiteral("Changing working directory...");
  QString CapComparingFiles = QStringLiteral("Comparing size of remote file %s with local file.");
  QString CapCopyFrom = QStringLiteral("Copying From : ");
  QString CapParceloxHTTPUpdate = QStringLiteral("Parcelox HTTP Update");
  // Message boxes.
  QString CanNotAccessDownloadLog = QStringLiteral("Cannot Access Download.log");
  QString DownLoadRunning = QStringLiteral("Download already running");
  QString InvalidHostName = QStringLiteral("Invalid host name in Parcelox.ini");
  QString InvalidFTPport = QStringLiteral("Error in Parcelox.ini FtpPort address invalid!");
  QString InvalidTempDir = QStringLiteral("Invalid Temporary directory specified in Parcelox.ini");
  QString InvalidTargetDir = QStringLiteral("Invalid destination directory specified in Parcelox.ini");
  // Log lines.
  QString LogUserAtHostName = QStringLiteral("Connecting to proxy server  %s <Logon Type: user@hostname>...");
  QString LogOpenSite = QStringLiteral("Connecting to proxy server %s  <Logon Type: Open Site>...");
  QString LogPassiveModeEnabled = QStringLiteral("Connecting to FTP host <Passive Mode Enabled>...");
  QString LogSocksModeEnabled = QStringLiteral("Connecting to ftp host <Socks Mode Enabled>...");
  QString LogInvalidFTPHostIneUpdateIni =
      QStringLiteral("Error : Invalid FTP host specified in Parcelox.ini. Aborting FTP download...");
  QString LogInvalidFTPportInParceloxIni =
      QStringLiteral("Error : Invalid FTP port specified in Parcelox.ini. Aborting FTP download...");
  QString LogInvalidTempDir =
      QStringLiteral("Error : Invalid Temporary Directory specified in Parcelox.ini. Aborting FTP download...");
  QString LogInvalidTargetDir =
      QStringLiteral("Error : Invalid Destination Directory specified in Parcelox.ini. Aborting FTP download...");
  QString LogInvalidProxySettings = QStringLiteral("Error : Invalid Proxy settings specified");
  QString LogFTPAutoSession = QStringLiteral("%s Starting Automatic FTP session to host %s ");
  QString LogFTPManualSession = QStringLiteral("%s Starting Manual FTP session to host %s");
  QString LogLoclVerMathchesRemtVer = QStringLiteral("Local version matches remote version. Resuming download...");
  QString LogAutoCopySession = QStringLiteral("%s Starting Automatic Directory copy session to host  %s");
  QString LogManualCopySession = QStringLiteral("%s  Starting Manual Directory copy session to host  %s");
  QString LogInvalidUNCPath = QStringLiteral("Invalid UNC Path specified");
  QString LogConnectingProxy = QStringLiteral("Connecting to proxy server  %s");
  QString LogConnectingHTTPDirect = QStringLiteral("Connecting to HTTP host <Direct connection>");
  QString LogReqFileNSizeInfo = QStringLiteral("Requested file name and size information...");
  QString LogConnectingFTPDirect = QStringLiteral("Connecting to ftp host <Direct Connection>...");
  QString LogErrorOccured = QStringLiteral("Error Occured:  %s");
  QString LogTerminateFTPSession = QStringLiteral("%s Terminating FTP session");
  QString LogLoggedIntoRemFTPServer = QStringLiteral("Logged in to remote FTP server. Changing working directory...");
  QString LogDirListingRequested = QStringLiteral("Directory listing requested...");
  QString LogLoclFileMatchesRemtFile = QStringLiteral("Local file sizes matching remote files. Terminating session...");
  QString LogFileDownloaded = QStringLiteral("Successfully Downloaded file - %s");
  QString LogErrorTimeOut = QStringLiteral("Error : Time Out !!!");
  QString LogErrorUserAborted = QStringLiteral("Error : User Aborted !!!");
  QString LogFTPsessionTimedOut = QStringLiteral("Ftp session timed out...");
  QString LogFilesDownloadedTerminating = QStringLiteral("Downloaded %d files.Terminating session...");
  QString LogTerminateHTTPSession = QStringLiteral("%s Terminating HTTP Session ");
  QString LogErrorCannotCopySourcetoTarget = QStringLiteral("Error Occured: Cannot copy  %s  to  %s");
  QString LogTerminateNetWorkCopySession = QStringLiteral("%s Terminating Network copy session");
  QString LogIntegrityChkFailed = QStringLiteral("%s : Integrity check failed!");
  QString LogHTTPsessionTimedOut = QStringLiteral("HTTP session timed out...");
  QString Logfilelist = QStringLiteral("FILELIST.LST was not downloaded properly!");
  QString Logisstarted = QStringLiteral("is Started.");
  QString Logisnostarted = QStringLiteral("is not started, because");
  QString LogHTTPAutoSession = QStringLiteral("%s Starting Automatic HTTP session to host %s ");
  QString LogHTTPManualSession = QStringLiteral("%s Starting Manual HTTP session to host %s");
};

// Reads every key of [Download] from the language file ("" or a missing
// file: the English texts stay).
DownloadTexts LoadDownloadTexts(const QString& languageFile);

}  // namespace px::download
