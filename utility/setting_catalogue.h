#pragma once
// The catalogue of settings keys: every ini key and registry value that the
// engine, the scanning service, the launchers, the console, the tray monitor,
// the POP3 downloader and the update downloader read or write, each declared
// once (shape and reads: utility/setting_keys.h).
//
// The name is spelt as the engine spells it; `Alias` lists the other letter
// cases programs write, which name the same key. The default is the text the
// program that acts on the value takes when it is missing: the engine's for
// what the engine reads, otherwise the reader's that acts on it (the tray
// monitor's, the downloader's, the SMTP starter's); `Fresh` is what the
// console's default-settings writer puts into a new file; `Secret` marks a
// value that holds a password, a login or a key (utility/secrets.h). A page
// binds its widgets to these constants and never spells a key itself.
//
// Groups: main ini [General], [Config], [FTP], [HTTP], [ZipUnzip],
// [smtpsend], the warning sections and the per-domain sections; smtp.ini,
// mxcache.ini, Sorbek.ini, verinfo.ini, popserv.dat; the old relay files;
// WIN.INI; the SMTP server's registry tree; the registry values of other
// products and of the system that the programs read.
#include <cstdint>
#include <span>
#include <string>

#include "utility/setting_keys.h"

namespace px::keys {

using enum ReadAs;

// The engine reads main-ini [General] values into a buffer of 20,000 bytes.
inline constexpr std::uint16_t kGeneralMax = 19999;
// Its other reads through the registry mirror of the main ini.
inline constexpr std::uint16_t kSectionMax = 1999;
inline constexpr std::uint16_t kShortMax = 259;
inline constexpr std::uint16_t kSmtpConfigMax = 199;

// The maker's addresses (deployment values).
inline constexpr const char* kMakerWebSite = "https://www.parcelox.example";
inline constexpr const char* kMakerSupportMail = "support@parcelox.example";

// The SMTP server's registry tree (HKEY_LOCAL_MACHINE).
inline constexpr const char* kSmtpServerRoot = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP";

namespace detail {
constexpr SettingKey General(const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kMainIni, "General", name, read, def).Max(kGeneralMax);
}
constexpr SettingKey MainIni(const char* section, const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kMainIni, section, name, read, def);
}
constexpr SettingKey Smtp(const char* section, const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kSmtpIni, section, name, read, def);
}
constexpr SettingKey PopServ(const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kPopServDat, "Config", name, read, def);
}
constexpr SettingKey WinIni(const char* section, const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kWinIni, section, name, read, def).Max(kShortMax);
}
constexpr SettingKey Reg(const char* path, const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kRegistry, path, name, read, def);
}
constexpr SettingKey UserReg(const char* path, const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kUserRegistry, path, name, read, def);
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Main ini [General]: the engine's policy, paths and switches.
namespace general {
using detail::General;

// Scanning and its ways.
// "" or "0": command-line way; "1": .ATT parts scanned too.
inline constexpr SettingKey kScanType = General("ScanType", kText).Fresh("0").Alias("Scantype");
inline constexpr SettingKey kForceATTFileScanning = General("ForceATTFileScanning", kExact1);
inline constexpr SettingKey kScanBodyIfHTML = General("ScanBodyIfHTML", kNot0);
// Parts and blocks one message may have before it is scanned whole
// instead of taken apart.
inline constexpr SettingKey kMaxPartsPerMessage =
    General("MaxPartsPerMessage", kNumber, "10000").Range(1, 1000000, 10000);
inline constexpr SettingKey kBackGroundScanningOnlyFor =
    General("BackGroundScanningOnlyFor", kList)
        .Fresh("*.COM,*.EXE,*.MDB,*.DO?,*.XL?,*.HTA,*.HTM,*.HTML,*.RTF,*.PPT,*.WBK,WINMAIL.DAT");
// Taken from WIN.INI when empty.
inline constexpr SettingKey kIvrelForParcelox = General("Ivrel_for_Parcelox", kExact1);
// The ZIP step reads it as beginning with "1".
inline constexpr SettingKey kInstalledForIvrel = General("InstalledForIvrel", kExact1).Also(kBegins1);
inline constexpr SettingKey kLoadFactor = General("LoadFactor", kNumber).Range(1, kNoLimit, 1);
inline constexpr SettingKey kOpenCount = General("OpenCount", kNumber);
inline constexpr SettingKey kMarkCorruptedFilesAsInfected = General("MarkCorruptedFilesAsInfected", kExact1);
// "1": delete instead of disinfect.
inline constexpr SettingKey kAction = General("action", kExact1).Fresh("0").Alias("Action");
inline constexpr SettingKey kLoadDLL = General("LoadDLL", kText);
inline constexpr SettingKey kEmailFiles = General("EmailFiles", kList);
inline constexpr SettingKey kGenerateVirusList = General("GenerateVirusList", kEmptyOr1);
// "0": the scanning service never scans in the engine's process.
inline constexpr SettingKey kPerformLocalScan = General("PerformLocalScan", kNot0, "-1").Fills("1");
inline constexpr SettingKey kDebug = General("Debug", kNumber, "0");  // scanning service log detail
// "1...": the scan server logs each IPC worker into a file of its own.
inline constexpr SettingKey kLogPerThread = General("LogPerThread", kBegins1, "0");

// Virus actions.
inline constexpr SettingKey kDeleteAllAttachmentsInEmailsHavingDisinfectibleVirus =
    General("DeleteAllAttachmentsInEmailsHavingDisinfectibleVirus", kExact1);
inline constexpr SettingKey kDeleteEmailsHavingDisinfectibleVirus =
    General("DeleteEmailsHavingDisinfectibleVirus", kExact1);
inline constexpr SettingKey kDeleteEmailsHavingAnyVirus = General("DeleteEmailsHavingAnyVirus", kExact1);
inline constexpr SettingKey kQuarantineEveryFile =
    General("QuarantineEveryFile", kExact1).Fresh("0").Alias("QuarantineEveryfile");
inline constexpr SettingKey kQuarantineDirectory = General("QuarantineDirectory", kText).FreshInInstall("Quarant");
// KB: the tray monitor's limit of the quarantine folder.
inline constexpr SettingKey kMaxQuarantineSize = General("MaxQuarantineSize", kInteger, "5000");
inline constexpr SettingKey kReservedViruses = General("ReservedViruses", kList);
inline constexpr SettingKey kShowAlertDialog = General("ShowAlertDialog", kNotBegins0, "1");
// Empty: the built-in virus line.
inline constexpr SettingKey kHTMLVirusStringFormat = General("HTMLVirusStringFormat", kText);

// Attachment policy.
inline constexpr SettingKey kBlockListValue = General("BlockListValue", kBegins1);  // on: the allow list applies
inline constexpr SettingKey kAttachmentsNotAllowed =
    General("AttachmentsNotAllowed", kList)
        .Fresh(
            "PRETTY*.EXE,NAVI*.EXE,KAK.HTA,FIX200*.EXE,MINE.*,TRY*.EXE,SUPP*.EXE,THE_FLY.*,Y2K.EXE,LOVE*.VBS,"
            "*.VBS,*.VBE,*.JS,*.SHS,*.HTA,*.CHM,PIKAC*.EXE,HAPPY*.EXE,*.PIF,*.SCR,ZIPPED*.EXE,AVP*.EXE,QI*.EXE,"
            "YOU*.EXE,SEI*.EXE,ANTI*.EXE,GDI32*.EXE,MY*.EXE,CREAT*.EXE,*.WSF,FLCSS.EXE,ICECUBES.*,EMAN*.EXE,"
            "ANNIV.*,MYBABY*.*,NAKED*.*,DWARF*.EXE,MSWORLD*.EXE,CFGWIZ*.EXE,SIRC32.EXE,SCAM32.EXE,README.EXE,"
            "WTC.EXE,SAMPLE.EXE,WHATEVER.EXE,CHRISTMAS.EXE,JAVASC*.EXE,WWW*.COM,WWW*.EXE,PORN*.*,NUDE*.*");
inline constexpr SettingKey kAttachmentsAllowed = General("AttachmentsAllowed", kList).Fresh("");
inline constexpr SettingKey kDeleteFilesWithCLSIDExtension = General("DeleteFilesWithCLSIDExtension", kEmptyOr1);
inline constexpr SettingKey kDeleteHTMLWithScripts = General("DeleteHTMLWithScripts", kEmptyOr1);
inline constexpr SettingKey kScriptTags = General("ScriptTags", kList, "IFRAME,OBJECT,APPLET").EmptyReadsDefault();
inline constexpr SettingKey kReservedAttachmentsExcluded = General("ReservedAttachmentsExcluded", kList);
inline constexpr SettingKey kReservedAttachmentsToBeQuarantined =
    General("ReservedAttachmentsToBeQuarantined", kExact1);
inline constexpr SettingKey kReservedAttachmentsSendOriginalMailToUserAlso =
    General("ReservedAttachmentsSendOriginalMailToUserAlso", kExact1);
inline constexpr SettingKey kAttachmentsOfTypesForwardToAdmin =
    General("AttachmentsOfTypesForwardToAdmin", kList).Alias("Attachmentsoftypesforwardtoadmin");
inline constexpr SettingKey kCheckReservedAttachmentsForOutgoingMailsAlso =
    General("CheckReservedAttachmentsForOutgoingMailsAlso", kExact1);
inline constexpr SettingKey kReservedAttachmentsCheckExcludedForUsers =
    General("ReservedAttachmentsCheckExcludedForUsers", kList);
inline constexpr SettingKey kAllowMultipleExtensionAttForZip = General("AllowMultipleExtensionAttForZip", kEmptyOr1);
inline constexpr SettingKey kAllowMultipleExtensionAttForExtensions =
    General("AllowMultipleExtensionAttForExtensions", kList);
// "" or "0": no action; "1": delete the mail; any other text: forward it to the administrator.
inline constexpr SettingKey kActionOnMailsWithMultipleExtensionAtt =
    General("ActionOnMailsWithMultipleExtensionAtt", kText);
inline constexpr SettingKey kMultipleExtensionRule = General("MultipleExtensionRule", kText);  // read, no effect
inline constexpr SettingKey kDocumentTypes = General("DocumentTypes", kList).Fresh("*.doc,*.xls,*.dot,*.xla");
inline constexpr SettingKey kStripDOCSOfMacros = General("StripDOCSOfMacros", kExact1).Fresh("0");
// Written "1" by the scanner settings dialog only.
inline constexpr SettingKey kFilteron = General("Filteron", kExact1);

// Scan control.
inline constexpr SettingKey kScanMailsOnlyFromUser =
    General("ScanMailsOnlyFromUser", kList).Alias("Scanmailsonlyfromuser");
inline constexpr SettingKey kScanMailsOnlyToUser = General("ScanMailsOnlyToUser", kList).Alias("Scanmailsonlytouser");
inline constexpr SettingKey kDoNotScanMailsFromUser =
    General("DoNotScanMailsFromUser", kList).Fresh("").Alias("Donotscanmailsfromuser");
inline constexpr SettingKey kDoNotScanMailsToUser =
    General("DoNotScanMailsToUser", kList).Fresh("").Alias("Donotscanmailstouser");
// The switch begins "1"; the same value is also matched as a sender list.
inline constexpr SettingKey kDeleteMailFromUsers =
    General("DeleteMailFromUsers", kBegins1).Also(kList).Alias("Deletemailfromusers");
inline constexpr SettingKey kForciblyDeleteMailsFromUser = General("ForciblyDeleteMailsFromUser", kList);
// Bits 1 virus scan, 2 content control, 4 reserved attachments, 8 dangerous attachments.
inline constexpr SettingKey kScanControlPolicy = General("ScanControlPolicy", kCount, "9").EmptyReadsDefault();
inline constexpr SettingKey kScriptCheckDisabledForMailsFrom = General("ScriptCheckDisabledForMailsFrom", kList);
inline constexpr SettingKey kScriptCheckDisabledForMailsTo = General("ScriptCheckDisabledForMailsTo", kList);

// Content control.
inline constexpr SettingKey kContentControlEnabled = General("ContentControlEnabled", kExact1);
inline constexpr SettingKey kCheckContentOn = General("CheckContentOn", kText);  // "2": body only, "3": subject only
inline constexpr SettingKey kCheckHTMLforContent = General("CheckHTMLforContent", kNot0);
inline constexpr SettingKey kCheckContentForOutgoingMailsAlso = General("CheckContentForOutgoingMailsAlso", kNot0);
inline constexpr SettingKey kDeleteAdvtMessages = General("DeleteAdvtMessages", kNot0);
inline constexpr SettingKey kQuarantMailsWithWhiteSpaces = General("QuarantMailsWithWhiteSpaces", kNot0);
inline constexpr SettingKey kDeleteGB2312Msgs = General("DeleteGB2312Msgs", kExact1);
inline constexpr SettingKey kReservedContentsSendOriginalMailToUserAlso =
    General("ReservedContentsSendOriginalMailToUserAlso", kExact1);
inline constexpr SettingKey kIdentifyRepliedOrForwardedMailByExactMatch =
    General("IdentifyRepliedOrForwardedMailByExactMatch", kNot0, "1");
inline constexpr SettingKey kContentCheckDisabledForRepliedOrForwardedMail =
    General("ContentCheckDisabledForRepliedOrForwardedMail", kExact1, "1");
inline constexpr SettingKey kReservedSubjectEnabled = General("ReservedSubjectEnabled", kExact1, "0");
inline constexpr SettingKey kReservedSubject = General("ReservedSubject", kList);
inline constexpr SettingKey kCustomContentMessageEnabled = General("CustomContentMessageEnabled", kExact1).Fresh("0");
inline constexpr SettingKey kCustomVirusMessageSubject = General("CustomVirusMessageSubject", kText).Fresh("");

// Disclaimers (the per-domain switches are in `domain` below).
inline constexpr SettingKey kDisclaimerEnabled = General("DisclaimerEnabled", kBegins1).Fresh("0");
inline constexpr SettingKey kDisclaimerForIncomingEmail = General("DisclaimerForIncomingEmail", kBegins1);
inline constexpr SettingKey kDoNotSendDisclaimerForMailsTo = General("DoNotSendDisclaimerForMailsTo", kList);

// Warnings and the administrator.
inline constexpr SettingKey kAdminEmailID = General("AdminEmailID", kList).Alias("AdminEmailId");
inline constexpr SettingKey kWarningMailsFromUser = General("WarningMailsFromUser", kText, "postmaster")
                                                        .EmptyReadsDefault()
                                                        .Fresh("postmaster")
                                                        .Alias("Warningmailsfromuser");
inline constexpr SettingKey kSeparateWarningMessToRecipient = General("SeparateWarningMessToRecipient", kExact1, "0");
inline constexpr SettingKey kForceWarningToMailRecipients = General("ForceWarningToMailRecipients", kExact1);
inline constexpr SettingKey kDoNotSendWarningMailsToRecipientsInLocalDomains =
    General("DoNotSendWarningMailsToRecipientsInLocalDomains", kExact1);
inline constexpr SettingKey kUpdatedMessageRecipient = General("UpdatedMessageRecipient", kText);
inline constexpr SettingKey kIncludeDefaultMessageToMailSender =
    General("IncludeDefaultMessageToMailSender", kExact1).Fresh("1");
// Switches of older versions: written into a fresh file, removed by the warning messages page.
inline constexpr SettingKey kVirusWarningToMailSender =
    General("VirusWarningToMailSender", kExact1).Fresh("1").Alias("VirusWarningToMailsender");
inline constexpr SettingKey kVirusWarningToAdministrator = General("VirusWarningToAdministrator", kExact1).Fresh("1");
inline constexpr SettingKey kVirusWarningToMailRecipient = General("VirusWarningToMailRecipient", kExact1);
inline constexpr SettingKey kInformAdminAfterUpdate = General("InformAdminAfterUpdate", kExact1).Fresh("1");

// The notice sender's relay and headers (read from the file, not the mirror).
// Its first character names the edition.
inline constexpr SettingKey kParceloxPInfo = General("ParceloxPInfo", kText).Fresh("3.0");
inline constexpr SettingKey kAppPath = General("AppPath", kText);  // where the partner's kelsall.ini lives
inline constexpr SettingKey kWarningsToSmtpPort = General("warningstosmtpport", kText);
inline constexpr SettingKey kWarningsToSmtpServer = General("warningstosmtpserver", kText);
inline constexpr SettingKey kSendHELO = General("SendHELO", kNumber, "0");  // 1: HELO is sent
inline constexpr SettingKey kParceloxID = General("ParceloxID", kText);
inline constexpr SettingKey kSetNullReturnPath = General("SetNullReturnPath", kBegins1, "1");
inline constexpr SettingKey kMaskFromAddress = General("MaskFromAddress", kBegins1, "0");

// Directories, logs and backups.
inline constexpr SettingKey kReportDirectory = General("ReportDirectory", kText).FreshInInstall("Log");
inline constexpr SettingKey kCreateMutexForLog = General("CreateMutexForLog", kNotBegins0);
// KB; 0: the report log is never rotated.
inline constexpr SettingKey kMaxReportSize = General("MaxReportSize", kNumber).Fresh("100").Alias("maxreportsize");
inline constexpr SettingKey kInputMailDirectory = General("InputMailDirectory", kText).FreshInInstall("in");
inline constexpr SettingKey kAttachmentBackup = General("AttachmentBackup", kExact1, "0");
inline constexpr SettingKey kAttachmentBackupPath = General("AttachmentBackupPath", kText);
inline constexpr SettingKey kDoNotSaveAttachmentsOfType =
    General("DoNotSaveAttachmentsOfType", kList).Alias("DoNotSaveAttachmentsOFType");
inline constexpr SettingKey kMessageBackup = General("MessageBackup", kExact1, "0");
inline constexpr SettingKey kMessageBackupPath = General("MessageBackupPath", kText);
inline constexpr SettingKey kSaveProcessedMail = General("SaveProcessedMail", kNot0, "1");
inline constexpr SettingKey kSaveUnprocessedMail = General("SaveUnprocessedMail", kNot0, "1");

// Domains.
inline constexpr SettingKey kPrimaryDomain = General("PrimaryDomain", kText);
// Written by the engine's first run; the tray monitor's sender domain.
inline constexpr SettingKey kLocalDomain = General("LocalDomain", kText, "0");
// "pattern,new domain"; the engine stops at the first empty one.
inline constexpr SettingKey kReplaceDomain = General("ReplaceDomain", kText).Numbered().Alias("Replacedomain");

// Service and console.
inline constexpr SettingKey kInstallAsNTService =
    General("InstallAsNTService", kExact1, "0").Alias("installasntservice,Installasntservice");
inline constexpr SettingKey kInstallAs95Service =
    General("InstallAs95Service", kExact1, "0").Alias("installas95service");
inline constexpr SettingKey kDisablePrintf = General("DisablePrintf", kExact1);
inline constexpr SettingKey kRunDownload = General("RunDownload", kNot0);  // "0": an urgent update starts no downloader
// "0": the run-service launcher starts "launch.exe -d"; otherwise the tray monitor and the dispatcher.
inline constexpr SettingKey kHideParceloxServiceWindow = General("HideParceloxServiceWindow", kNot0, "1").Fresh("1");
inline constexpr SettingKey kEnabled = General("Enabled", kExact1);  // the tray's enable/disable command
inline constexpr SettingKey kUserpassword = General("Userpassword", kText).Alias("UserPassword").Secret();
// The mixing value of the console's old letter form of the password (a
// byte; the older console's built-in value when missing).
inline constexpr SettingKey kPasswordMixValue = General("PasswordMixValue", kInteger, "90").Range(0, 255, 90);
inline constexpr SettingKey kDisplaySplash = General("DisplaySplash", kInteger, "1").Fresh("1");
inline constexpr SettingKey kEnableTips = General("EnableTips", kExact1, "1").Fresh("1");
inline constexpr SettingKey kOpenDelay = General("OpenDelay", kNumber).Fresh("5");
inline constexpr SettingKey kEnableClustering = General("EnableClustering", kExact1, "0");
inline constexpr SettingKey kClusterInputOutputDirectory = General("ClusterInputOutputDirectory", kText).Numbered();

// File rights of the product family's guard.
inline constexpr SettingKey kDoNotAllowModificationoffiles = General("DoNotAllowModificationoffiles", kList);
inline constexpr SettingKey kDoNotAllowModificationoffilesExclusion =
    General("DoNotAllowModificationoffiles_Exclusion", kList);
inline constexpr SettingKey kDoNotAllowCreationAndModificationoffiles =
    General("DoNotAllowCreationAndModificationoffiles", kList);
inline constexpr SettingKey kDoNotAllowCreationAndModificationoffilesExclusion =
    General("DoNotAllowCreationAndModificationoffiles_Exclusion", kList);

// Tray monitor: housekeeping, reports, pop-ups.
inline constexpr SettingKey kLanterAliveCheck = General("LanterAliveCheck", kInteger, "30");  // minutes
inline constexpr SettingKey kFailsafeenabled = General("Failsafeenabled", kInteger, "0");
inline constexpr SettingKey kTriggerfilecount = General("Triggerfilecount", kInteger, "250");
inline constexpr SettingKey kSendReportsAtStartup = General("SendReportsAtStartup", kInteger, "0");
inline constexpr SettingKey kReporttoAdmin = General("ReporttoAdmin", kExact1, "1");
inline constexpr SettingKey kEmailIdforReports = General("EmailIdforReports", kList);
inline constexpr SettingKey kShowPopup = General("ShowPopup", kExact1, "1").Fills("1");
inline constexpr SettingKey kAutoExec = General("AutoExec", kText);
inline constexpr SettingKey kAutoExecParam = General("AutoExecParam", kText);

// The program the update downloader runs after an update.
inline constexpr SettingKey kRunafterdownload = General("Runafterdownload", kExact1, "0");
inline constexpr SettingKey kRunafterprogram = General("Runafterprogram", kText);
inline constexpr SettingKey kRunafterparam = General("Runafterparam", kText);            // "%d", "%s", "%c" replaced
inline constexpr SettingKey kRunafterhidden = General("Runafterhidden", kInteger, "0");  // 0-3: window state
inline constexpr SettingKey kRunafterstartin = General("Runafterstartin", kText);
inline constexpr SettingKey kRunafterwait = General("Runafterwait", kInteger, "30");    // seconds
inline constexpr SettingKey kRunafteroption = General("Runafteroption", kExact1, "0");  // "1": terminate after the wait
}  // namespace general

// ---------------------------------------------------------------------------
// Main ini [Config]: the update settings and the log directory.
namespace config {
constexpr SettingKey Config(const char* name, ReadAs read, const char* def = "") {
  return detail::MainIni("Config", name, read, def);
}
inline constexpr SettingKey kLogFilePath =
    Config("LogFilePath", kText).Max(kShortMax).FreshInInstall("Log").Alias("LogfilePath");
inline constexpr SettingKey kTempDir =
    Config("tempdir", kText).Max(kShortMax).FreshInInstall("FTPTemp").Alias("TempDir,Tempdir");
inline constexpr SettingKey kDestDir =
    Config("destdir", kText).Max(kShortMax).FreshInInstall("AVPLite").Alias("DestDir,Destdir");
// 1 FTP, 2 HTTP, 3 network path.
inline constexpr SettingKey kDownloadType = Config("DownloadType", kText).Fresh("1").Alias("DownLoadType");
inline constexpr SettingKey kConnectViaProxy =
    Config("ConnectViaProxy", kBegins1, "0").Fresh("0").Alias("Connectviaproxy");
inline constexpr SettingKey kAutomaticDownload =
    Config("AutomaticDownload", kExact1, "0").Fresh("1").Alias("Automaticdownload");
inline constexpr SettingKey kCheckInterval = Config("CheckInterval", kInteger).Fresh("3");  // minutes; missing: 150 s
// Minutes between the tray monitor's version polls.
inline constexpr SettingKey kVersionRequestTime = Config("VersionRequestTime", kInteger, "60").Fresh("1440");
inline constexpr SettingKey kHTTPHost = Config("HTTPHost", kText, "https://www.parcelox.example/servlets/sendinfo")
                                            .Fresh("https://www.parcelox.example/sendinfo")
                                            .Alias("HTTPHOST")
                                            .Secret(SecretForm::kAddressLogin);
// The only way to give the web server a login is "user:password@" in the address.
inline constexpr SettingKey kSourceURL =
    Config("SourceURL", kText).Fresh("https://www.parcelox.example/pub/update").Secret(SecretForm::kAddressLogin);
inline constexpr SettingKey kSourceUNCpath = Config("SourceUNCpath", kText).Alias("SourceUNCPath");
inline constexpr SettingKey kFTPHost =
    Config("FtpHost", kText).Fresh("ftp.parcelox.example").Alias("FTPHost,Ftphost").Secret(SecretForm::kAddressLogin);
inline constexpr SettingKey kFTPPort = Config("FtpPort", kText, "21").Fresh("21").Alias("FTPPort,Ftpport,FTPport");
inline constexpr SettingKey kSourceDir = Config("SourceDir", kText).Fresh("/pub/update").Alias("Sourcedir");
inline constexpr SettingKey kUserName = Config("UserName", kText, "Anonymous").Fresh("anonymous").Alias("Username");
inline constexpr SettingKey kPassword = Config("Password", kText, "Quillfen").Fresh(kMakerSupportMail).Secret();
inline constexpr SettingKey kAddPortToHost = Config("AddPortToHost", kExact1);
inline constexpr SettingKey kLastUpdate = Config("LastUpdate", kText).Alias("Lastupdate");
inline constexpr SettingKey kLastver = Config("Lastver", kText);
inline constexpr SettingKey kOldlastver = Config("oldlastver", kText);
inline constexpr SettingKey kCurrentver = Config("Currentver", kText);
inline constexpr SettingKey kLastSuccessfulDownload = Config("LastSuccessfulDownload", kText);  // mm/dd/yyyy
inline constexpr SettingKey kFileno = Config("Fileno", kInteger, "0");
inline constexpr SettingKey kHosttry = Config("Hosttry", kInteger, "0");
inline constexpr SettingKey kDebugLevel = Config("DebugLevel", kInteger, "1");
// The tray monitor's probe addresses.
inline constexpr SettingKey kDNSlookup = Config("DNSlookup", kText, "https://www.debian.org/index.html")
                                             .Fills("https://www.debian.org/index.html")
                                             .Secret(SecretForm::kAddressLogin);
inline constexpr SettingKey kDNSlookupinterval = Config("DNSlookupinterval", kInteger, "60");  // minutes
// Where older update settings pages kept the update notice's recipient; read
// when [General] has none.
inline constexpr SettingKey kUpdatedMessageRecipient = Config("UpdatedMessageRecipient", kText);
}  // namespace config

// Main ini [FTP] and [HTTP]: the update downloader's proxies.
namespace ftp {
constexpr SettingKey Ftp(const char* name, ReadAs read, const char* def = "") {
  return detail::MainIni("FTP", name, read, def);
}
inline constexpr SettingKey kFTPProxyServer =
    Ftp("FTPProxyServer", kText).Alias("FTPProxyserver").Secret(SecretForm::kAddressLogin);
inline constexpr SettingKey kFTPProxyPort = Ftp("FTPProxyPort", kText).Fresh("21").Alias("FTPProxyport");
inline constexpr SettingKey kFTPProxyUserName =
    Ftp("FTPProxyUserName", kText).Fresh("anonymous").Alias("FTPProxyUsername");
inline constexpr SettingKey kFTPProxyPassword = Ftp("FTPProxyPassword", kText).Fresh("kelpwind").Secret();
// 1 user@site, 2 OPEN, 3 PASV, 4 SOCKS.
inline constexpr SettingKey kProxyLogonType = Ftp("ProxyLogonType", kText, "0");
inline constexpr SettingKey kSocksVersion = Ftp("SocksVersion", kText);
// The login the downloader gives the SOCKS server.
inline constexpr SettingKey kSocksUserName = Ftp("SocksUserName", kText, "anonymous");
inline constexpr SettingKey kSocksPassword = Ftp("SocksPassword", kText, "wrenlake").Secret();
}  // namespace ftp

namespace http {
constexpr SettingKey Http(const char* name, ReadAs read, const char* def = "") {
  return detail::MainIni("HTTP", name, read, def);
}
inline constexpr SettingKey kHTTPProxyServer =
    Http("HTTPProxyServer", kText).Alias("HTTPProxyserver").Secret(SecretForm::kAddressLogin);
inline constexpr SettingKey kHTTPProxyPort = Http("HTTPProxyPort", kText).Fresh("80").Alias("HTTPProxyport");
inline constexpr SettingKey kHTTPProxyUserName = Http("HTTPProxyUserName", kText).Alias("HTTPProxyUsername");
inline constexpr SettingKey kHTTPProxyPassword = Http("HTTPProxyPassword", kText).Alias("HTTPProxypassword").Secret();
}  // namespace http

// Main ini [ZipUnzip]: compression of outbound and unpacking of inbound attachments.
// The engine reads an empty value of this section as a missing one.
namespace zip {
constexpr SettingKey Zip(const char* name, ReadAs read, const char* def = "") {
  return detail::MainIni("ZipUnzip", name, read, def).Max(kSectionMax).EmptyReadsDefault();
}
inline constexpr SettingKey kUncompressIncomingZIP =
    Zip("UncompressIncomingZIP", kBegins1, "0").Fresh("0").Alias("UnCompressIncomingZip");
inline constexpr SettingKey kUncompressLocalMails =
    Zip("UncompressLocalMails", kBegins1, "1").Fresh("1").Alias("UnCompressLocalMails");
inline constexpr SettingKey kCompressOutGoingAttachments =
    Zip("CompressOutGoingAttachments", kBegins1).Fresh("0").Alias("CompressOutgoingAttachments");
inline constexpr SettingKey kSelfExtracting = Zip("SelfExtracting", kBegins1, "0").Fresh("0");
inline constexpr SettingKey kMinCompressionPercentage = Zip("MinCompressionPercentage", kNumber, "0").Fresh("25");
inline constexpr SettingKey kCompressIfAttachmentsSizeTotalAbove =
    Zip("CompressIfAttachmentsSizeTotalAbove", kNumber, "0").Fresh("50");  // KB
// 1 strongest, 6 default, 9 fastest.
inline constexpr SettingKey kCompressionMethod = Zip("CompressionMethod", kNumber, "0").Fresh("9");
inline constexpr SettingKey kDoNotCompressAttachmentsOfExtensions =
    Zip("DoNotCompressAttachmentsOfExtensions", kList).Fresh("");
inline constexpr SettingKey kPreDefinedExtensions =
    Zip("PreDefinedExtensions", kList)
        .Fresh(
            "*.Zip,*.Arj,*.Cab,*.Gz,*.Tgz,*.tar,*.Lha,*.Lzh,*.Ice,*.Rar,*.Ddi,*.Tdi,*.Img,*.Jpg,*.Gif,*.Jpeg,*.Mpeg,"
            "*.Mpg")
        .Alias("PredefinedExtensions");
inline constexpr SettingKey kCompressWhenSendingToDomains = Zip("CompressWhenSendingToDomains", kList);
inline constexpr SettingKey kDoNotCompressWhenSendingToDomains = Zip("DoNotCompressWhenSendingToDomains", kList);
}  // namespace zip

// Main ini [smtpsend]: the engine's own relay for notices.
namespace smtpsend {
constexpr SettingKey SmtpSend(const char* name, ReadAs read, const char* def = "") {
  return detail::MainIni("smtpsend", name, read, def);
}
inline constexpr SettingKey kSmtpPort = SmtpSend("smtp_port", kText, "25");
inline constexpr SettingKey kSmtpServer = SmtpSend("smtp_server", kText, "127.0.0.1");
// The key of the relay's data proof.
inline constexpr SettingKey kPeerProofKey = SmtpSend("PeerProofKey", kText, "Tarnbridge").Secret();
}  // namespace smtpsend

// Main ini warning sections (each section whose name holds "Warning", and
// [UpdatedMessageToAdmin]); the section is the place.
namespace warning {
inline constexpr SettingKey kEnabled = detail::MainIni("", "Enabled", kNotBegins0, "0").PerWarning().Max(99);
inline constexpr SettingKey kSubject = detail::MainIni("", "Subject", kText).PerWarning().Max(99);
// Relative to the install directory.
inline constexpr SettingKey kFilename = detail::MainIni("", "Filename", kText).PerWarning().Max(kShortMax);

// The sections a fresh main ini holds, with what the writer puts into them.
struct Section {
  const char* name;
  const char* enabled;
  const char* filename;
  const char* subject_lead;  // the subject is lead + product name + "!"; null: no subject
};
inline constexpr const char* kUpdateNotice = "UpdatedMessageToAdmin";
inline constexpr Section kSections[] = {
    {"AttachmentRemovedWarningToAdmin", "1", "attrem.adm", "Attachments Deleted by "},
    {"AttachmentRemovedWarningToSender", "1", "attrem.snd", "Attachments not Delivered by "},
    {"AttachmentRemovedWarningToRecipient", "1", "attrem.rec", "Attachments Deleted by "},
    {"VirusWarningToAdmin", "1", "virwarn.adm", "Virus Warning from "},
    {"VirusWarningToSender", "1", "virwarn.snd", "Virus Warning from "},
    {"VirusWarningToRecipient", "1", "virwarn.rec", "Virus Warning from "},
    {"ContentWarningToAdmin", "1", "conwarn.adm", "Content Warning from "},
    {"ContentWarningToSender", "0", "conwarn.snd", "Content Warning from "},
    {"ContentWarningToRecipient", "1", "conwarn.rec", "Content Warning from "},
    {"ReservedAttachmentWarningToAdmin", "1", "attres.adm", "Reserved Attachments found by "},
    {"ReservedAttachmentWarningToRecipient", "1", "attres.rec", "Reserved Attachments found by "},
    {kUpdateNotice, "1", "update.adm", nullptr},
};
// The subject a fresh section gets ("" for none): "Parcelox", or "Oxbarrow
// Parcelox" in the partner edition, after the lead.
std::string FreshSubject(const Section& section, bool partner);
}  // namespace warning

// Main ini sections named after a local domain; the section is the place.
namespace domain {
inline constexpr SettingKey kDisclaimerEnabled =
    detail::MainIni("", "DisclaimerEnabled", kNotBegins0, "1").PerLocalDomain().Max(499);
// The domain's disclaimer file in the install directory; missing: the domain's name.
inline constexpr SettingKey kDisclaimerFile =
    detail::MainIni("", "DisclaimerFile", kText).DefaultIsSection().PerLocalDomain().Max(kShortMax);
}  // namespace domain

// ---------------------------------------------------------------------------
// smtp.ini
namespace smtp_config {
constexpr SettingKey SmtpConfig(const char* name, ReadAs read, const char* def = "") {
  return detail::Smtp("Config", name, read, def).Max(kSmtpConfigMax);
}
inline constexpr SettingKey kThisDomain = SmtpConfig("thisdomain", kText).Alias("ThisDomain,Thisdomain");
// The engine's spool (where the SMTP server leaves mail) and output; relative to the install directory.
inline constexpr SettingKey kOutDir = SmtpConfig("OutDir", kText).Fresh("in").Alias("Outdir,outdir");
inline constexpr SettingKey kInDir = SmtpConfig("InDir", kText).Fresh("Out").Alias("Indir,indir");
inline constexpr SettingKey kLogFile = SmtpConfig("logfile", kText).Fresh("Log/smtp.Log").Alias("LogFile");
inline constexpr SettingKey kDiskSpaceLimitMB = SmtpConfig("DiskSpaceLimitMB", kText).Fresh("5");
}  // namespace smtp_config

namespace smtp {
constexpr SettingKey SmtpSection(const char* name, ReadAs read, const char* def = "") {
  return detail::Smtp("SMTP", name, read, def);
}
// Hops: empty or below 5 reads 15.
inline constexpr SettingKey kMaximumHops =
    SmtpSection("MaximumHops", kNumber, "15").EmptyReadsDefault().Range(5, kNoLimit, 15).Max(kSectionMax).Fresh("5");
inline constexpr SettingKey kPort = SmtpSection("Port", kText, "25").Fresh("25");
// 0 off, 1 A, 2 MX, 3 both.
inline constexpr SettingKey kCheckFromDomains = SmtpSection("CheckFromDomains", kNot0, "2").Fresh("0");
inline constexpr SettingKey kSendEHLO = SmtpSection("SendEHLO", kExact1).Fresh("1");
inline constexpr SettingKey kMaxInThreads = SmtpSection("MaxInThreads", kInteger, "32").Fresh("32");
inline constexpr SettingKey kMaxOutThreads = SmtpSection("MaxOutThreads", kInteger, "32").Fresh("32");
inline constexpr SettingKey kEnableIncoming = SmtpSection("EnableIncoming", kExact1).Fresh("1");
inline constexpr SettingKey kSmtpSend = SmtpSection("SmtpSend", kExact1).Fresh("1");
inline constexpr SettingKey kRetryDelaysInMinutes =
    SmtpSection("RetryDelaysInMinutes", kList).Fresh("1,10,10,10,30,60,60,180,180,360,360,360,360,360,720,720");
inline constexpr SettingKey kWarningWhenEnteringLevel = SmtpSection("WarningWhenEnteringLevel", kList).Fresh("10");
inline constexpr SettingKey kUseDns = SmtpSection("UseDns", kExact1).Fresh("1");
inline constexpr SettingKey kMailServers = SmtpSection("MailServers", kText).Fresh("");
inline constexpr SettingKey kQuitWhenIdle = SmtpSection("QuitWhenIdle", kExact1).Fresh("0");
inline constexpr SettingKey kWaitForETRN = SmtpSection("WaitForETRN", kExact1).Fresh("0");
inline constexpr SettingKey kUseDefaultMailServers = SmtpSection("UseDefaultMailServers", kExact1).Fresh("0");
inline constexpr SettingKey kDontRelay = SmtpSection("DontRelay", kExact1).Fresh("0");
inline constexpr SettingKey kDnsServers = SmtpSection("DnsServers", kText);  // separated by blanks
inline constexpr SettingKey kPermittedRelayIP = SmtpSection("PermittedRelayIP", kText).Numbered();
}  // namespace smtp

namespace smtp_domains {
inline constexpr SettingKey kLocalDomains = detail::Smtp("LocalDomains", "", kText).KeyNames();  // value "#"
// Domains the POP3 editor adds.
inline constexpr SettingKey kNewLocalDomains = detail::Smtp("NewLocalDomains", "", kText).KeyNames();
}  // namespace smtp_domains

// mxcache.ini [Domains]: one route per domain key.
namespace mxcache {
inline constexpr SettingKey kDomains =
    Key(SettingFile::kMxCacheIni, "Domains", "", kText).KeyNames().Secret(SecretForm::kRoutePassword);
}  // namespace mxcache

// Sorbek.ini, verinfo.ini.
namespace sorbek {
inline constexpr SettingKey kProgram =
    Key(SettingFile::kSorbekIni, "Parcelox", "Program", kText).FreshInInstall("parcelox");
}  // namespace sorbek
namespace verinfo {
inline constexpr SettingKey kVersion = Key(SettingFile::kVerInfoIni, "General", "Version", kText);
}  // namespace verinfo

// popserv.dat [Config]: the POP3 downloader's run settings.
namespace popserv {
using detail::PopServ;
inline constexpr SettingKey kActive = PopServ("Active", kExact1, "0").Alias("active");
inline constexpr SettingKey kQuenbyDownloadTimer = PopServ("QuenbyDownloadTimer", kInteger, "0");  // minutes
inline constexpr SettingKey kLogPath = PopServ("LogPath", kText).Alias("logpath");
inline constexpr SettingKey kHiddenMode = PopServ("HiddenMode", kExact1).Alias("Hiddenmode");
inline constexpr SettingKey kOstranePath = PopServ("ostranePath", kText).Alias("ostranepath");
inline constexpr SettingKey kLorvanePath = PopServ("lorvanepath", kText);
inline constexpr SettingKey kThisDomain = PopServ("ThisDomain", kText).Alias("thisdomain,Thisdomain");
inline constexpr SettingKey kMessagePath = PopServ("MessagePath", kText).Alias("messagepath");
inline constexpr SettingKey kTimeOutMinutes =
    PopServ("TimeOutMinutes", kInteger, "3").Alias("timeoutminutes,Timeoutminutes");
inline constexpr SettingKey kMaxTries = PopServ("MaxTries", kInteger, "3").Alias("maxtries,Maxtries");
inline constexpr SettingKey kNoOfMsgToDownload = PopServ("NoOfMsgToDownload", kInteger, "0").Alias("noofmsgtodownload");
inline constexpr SettingKey kDebug = PopServ("Debug", kExact1, "0").Alias("debug");
inline constexpr SettingKey kExecuteCobbet = PopServ("ExecuteCobbet", kExact1, "0");
inline constexpr SettingKey kWildcardPriority = PopServ("WildcardPriority", kExact1);
inline constexpr SettingKey kArchiveEnabled = PopServ("ArchiveEnabled", kExact1, "0");
inline constexpr SettingKey kArchiveDirectory = PopServ("ArchiveDirectory", kText);
inline constexpr SettingKey kLastIndex = PopServ("LastIndex", kInteger, "0");
inline constexpr SettingKey kDetails = PopServ("Details", kExact1);
inline constexpr SettingKey kMessageextention =
    PopServ("Messageextention", kText, "msg").EmptyReadsDefault().Fills("msg");
inline constexpr SettingKey kMultipleInstance = PopServ("MultipleInstance", kNot0, "1");
inline constexpr SettingKey kOutputForSMTPServer = PopServ("OutputForSMTPServer", kExact1, "0");
inline constexpr SettingKey kPort = PopServ("Port", kInteger, "110");
inline constexpr SettingKey kFieldlist =
    PopServ("fieldlist", kList,
            "to:,cc:,bcc:,x-loop:,x-rcpt-to:,received:,Delivered-To:,x-pop3-rcpt,Resent-to:,Apparently-To:,"
            "x-Apparently-To:");
}  // namespace popserv

// popserv.dat, one section per POP3 host (named after it): whether its
// accounts are served and its port (missing or not a port: [Config] Port).
namespace pop_host {
inline constexpr SettingKey kActive =
    Key(SettingFile::kPopServDat, "", "Active", kExact1, "0").PerPopHost().Alias("active");
inline constexpr SettingKey kPort = Key(SettingFile::kPopServDat, "", "Port", kInteger, "110").PerPopHost();
// "USR:" followed by the host name: one key (value "1") per account id of
// the host, in the order its accounts are served.
inline constexpr SettingKey kAccounts = Key(SettingFile::kPopServDat, "USR:", "", kText).KeyNames().Prefixed();
}  // namespace pop_host

// popacct.dat, one section per account, named by its id ("ID" and a
// number). The defaults are the downloader's.
namespace popacct {
constexpr SettingKey PopAcct(const char* name, ReadAs read, const char* def = "") {
  return Key(SettingFile::kPopAcctDat, "", name, read, def).PerPopAccount();
}
inline constexpr SettingKey kUsr = PopAcct("USR", kText, "*").Alias("usr");
// Scrambled (pop3/account_files.h); empty leaves the account out.
inline constexpr SettingKey kPassword = PopAcct("Password", kText, "*").Alias("password").Secret();
inline constexpr SettingKey kRmk = PopAcct("RMK", kText);
// Keep days: -1 never delete, 0 delete after download, n that many days after.
inline constexpr SettingKey kDel = PopAcct("DEL", kText, "0").Alias("del");
inline constexpr SettingKey kSiz = PopAcct("SIZ", kText, "0").Alias("siz");  // size limit in KB, 0 none
inline constexpr SettingKey kInternetAcctName = PopAcct("InternetAcctName", kText);
inline constexpr SettingKey kActive = PopAcct("Active", kExact1, "0").Alias("active");
// "0" account, "1" multi-POP, "2" wildcard.
inline constexpr SettingKey kMpop = PopAcct("MPOP", kText, "-1").Alias("mpop");
inline constexpr SettingKey kAdr = PopAcct("ADR", kText, "*").Alias("adr");
inline constexpr SettingKey kMpopField = PopAcct("MPOPField", kText, "*").Alias("mpopfield");
inline constexpr SettingKey kMessagepath = PopAcct("Messagepath", kText, "*");
inline constexpr SettingKey kOriginalAcctEmailID = PopAcct("OriginalAcctEmailID", kText);
inline constexpr SettingKey kSpmultipop = PopAcct("Spmultipop", kInteger, "0");
}  // namespace popacct

// The outside mail gateway's ostrane.ini, which the POP3 editor reads for
// its domain and spool.
namespace ostrane {
inline constexpr SettingKey kThisDomain = Key(SettingFile::kOstraneIni, "config", "thisdomain", kText);
inline constexpr SettingKey kInternet = Key(SettingFile::kOstraneIni, "gateways", "internet", kText);
}  // namespace ostrane

// Delete.dat: the POP3 downloader's delete list, one sender address or
// pattern per key (the section is also spelt "NewGw").
namespace delete_dat {
inline constexpr SettingKey kMailsFromUserRouteTo =
    Key(SettingFile::kDeleteDat, "Newgw", "Mailsfromuserrouteto", kText).Numbered().Alias("MailsFromUserRouteTo");
}  // namespace delete_dat
// The outside mail gateway's sorbek.ini: senders to delete (values without
// ",") beside the gateway's routes (values with ",").
namespace gateway_sorbek {
inline constexpr SettingKey kMailsFromUserRouteTo =
    Key(SettingFile::kGatewaySorbekIni, "Newgw", "MailsFromUserRouteTo", kText).Numbered();
}  // namespace gateway_sorbek

// Files of other mail servers from which the notice sender takes its relay.
namespace mail_ini {
inline constexpr SettingKey kWarningsToSmtpPort =
    Key(SettingFile::kMailIni, "General", "warningstosmtpport", kText, "25");
inline constexpr SettingKey kWarningsToSmtpServer =
    Key(SettingFile::kMailIni, "General", "warningstosmtpserver", kText, "127.0.0.1");
}  // namespace mail_ini
namespace kelsall {
inline constexpr SettingKey kSmtpIn = Key(SettingFile::kKelsallIni, "Ports", "smtpin", kText, "25");
// "yes" in any case binds.
inline constexpr SettingKey kBindtoIP = Key(SettingFile::kKelsallIni, "Domain", "BindtoIP", kText, "No");
inline constexpr SettingKey kDomainIP = Key(SettingFile::kKelsallIni, "Domain", "DomainIP", kText, "127.0.0.1");
}  // namespace kelsall
// The product family's updater settings.
namespace family {
inline constexpr SettingKey kDestDir = Key(SettingFile::kFamilyUpdateIni, "config", "destdir", kText);
inline constexpr SettingKey kLastUpdate = Key(SettingFile::kFamilyUpdateIni, "Config", "LastUpdate", kText);
}  // namespace family

// DebInf.ini [General]: the debug-information collector's mail fields of
// the product family (empty: the main ini's values).
namespace debinf {
inline constexpr SettingKey kWarningMailsFromUser =
    Key(SettingFile::kDebInfIni, "General", "WarningMailsFromUser", kText);
inline constexpr SettingKey kAdminEmailID = Key(SettingFile::kDebInfIni, "General", "AdminEmailID", kText);
}  // namespace debinf

// ---------------------------------------------------------------------------
// WIN.INI (through the WIN.INI store).
namespace win_ini {
using detail::WinIni;
inline constexpr SettingKey kInstallDirectory = WinIni("Parcelox", "InstallDirectory", kText);
// "1" or "2": the scanning service.
inline constexpr SettingKey kExternalInterfaceDLL = WinIni("Parcelox", "ExternalInterfaceDLL", kText, "0");
inline constexpr SettingKey kDefaultWebSite = WinIni("Parcelox", "DefaultWebSite", kText, kMakerWebSite);
inline constexpr SettingKey kIntegratedIvrel = WinIni("Parcelox", "IntegratedIvrel", kExact1, "0");
inline constexpr SettingKey kOxbarrow = WinIni("Parcelox", "Oxbarrow", kBegins1);             // the partner edition
inline constexpr SettingKey kParceloxforwhat = WinIni("Parcelox", "Parceloxforwhat", kText);  // first character
inline constexpr SettingKey kCgatepro = WinIni("Parcelox", "cgatepro", kText);
inline constexpr SettingKey kDMail = WinIni("Parcelox", "DMail", kText);
inline constexpr SettingKey kQueuebased = WinIni("Parcelox", "Queuebased", kInteger, "0");
// "1...": the tray monitor's fail-safe mover may act.
inline constexpr SettingKey kParceloxSmtp = WinIni("Parcelox", "Parcelox_SMTP", kBegins1);
inline constexpr SettingKey kServicepack = WinIni("Parcelox", "Servicepack", kText, "0");  // "0": none
inline constexpr SettingKey kIvrelInstallDirectory = WinIni("Ivrel", "InstallDirectory", kText);
inline constexpr SettingKey kTrayTip = WinIni("Ivrel", "TrayTip", kText, "Ivrel Content-Security and AntiVirus");
inline constexpr SettingKey kIvrelForParcelox = WinIni("Ivrel", "Ivrel_for_Parcelox", kText, "0");
inline constexpr SettingKey kIvrelFileRights = WinIni("Ivrel", "IvrelFileRights", kBegins1);
inline constexpr SettingKey kOstraneInstallDirectory = WinIni("Ostrane", "InstallDirectory", kText);
// The product family's installation as the report writer records it (read
// from WIN.INI itself).
inline constexpr SettingKey kIvrelAppName = WinIni("Ivrel", "AppName", kText).Max(1023);
// The product family's version text (the tray's about box).
inline constexpr SettingKey kIvrelVersion = WinIni("Ivrel", "Version", kText).Max(255);
inline constexpr SettingKey kIvrelServicePack = WinIni("Ivrel", "ServicePack", kText).Max(1023);
inline constexpr SettingKey kDevice = WinIni("windows", "device", kText);  // the default printer, "name,driver,port"
// The product family's setup folder, where its updater "IVKUPDATE.EXE" is
// looked for (there, in a folder above it, or in its "IVKUPDATE" folder).
inline constexpr SettingKey kIvrelSetupFilePath = WinIni("Ivrel", "SetupFilePath", kText);
// "0" while the family's updater runs, "1" when it is done.
inline constexpr SettingKey kIvkupdateReload = WinIni("IVKUPDATE", "Reload", kText);
// A product's own section ([Parcelox] for this product; the installation
// functions take the section from their caller): "1...": its updater run is
// left out; the command of the last run; the version text its uninstall
// entry shows; the uninstall command (short form).
inline constexpr SettingKey kDontRunIVKUPDATE = WinIni("Parcelox", "DontRunIVKUPDATE", kBegins1);
inline constexpr SettingKey kIVKUPDATERUN = WinIni("Parcelox", "IVKUPDATERUN", kText);
inline constexpr SettingKey kAppVerName = WinIni("Parcelox", "AppVerName", kText);
inline constexpr SettingKey kProductUninstallString = WinIni("Parcelox", "UninstallString", kText);
}  // namespace win_ini

// ---------------------------------------------------------------------------
// The SMTP server's registry tree (string values; switches "1"/"0").
namespace smtp_server {
inline constexpr const char* kServer = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1";
inline constexpr const char* kUsers =
    "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\Domains\\PrimaryDomain\\Users";
using detail::Reg;

inline constexpr SettingKey kProxyAuth = Reg(kSmtpServerRoot, "ProxyAuth", kExact1);
inline constexpr SettingKey kSendMailLineByLine = Reg(kSmtpServerRoot, "SendMailLineByLine", kExact1);
inline constexpr SettingKey kControlSMTPTraffic =
    Reg(kSmtpServerRoot, "ControlSMTPTraffic", kExact1, "1").EmptyReadsDefault();
inline constexpr SettingKey kShowProgressAfterByte = Reg(kSmtpServerRoot, "ShowProgressAfterByte", kInteger, "100");
inline constexpr SettingKey kExtraCharInEmailID = Reg(kSmtpServerRoot, "ExtraCharInEmailID", kText);

inline constexpr SettingKey kShowAuth = Reg(kServer, "ShowAuth", kExact1);
inline constexpr SettingKey kForceAuth = Reg(kServer, "ForceAuth", kExact1);
inline constexpr SettingKey kEnableSizeCheck = Reg(kServer, "EnableSizeCheck", kNot0, "0").EmptyReadsDefault();
inline constexpr SettingKey kLoctoInt = Reg(kServer, "LoctoInt", kExact1);
inline constexpr SettingKey kInttoLoc = Reg(kServer, "InttoLoc", kExact1);
inline constexpr SettingKey kLoctoLoc = Reg(kServer, "LoctoLoc", kExact1);
inline constexpr SettingKey kLoctoIntsize = Reg(kServer, "LoctoIntsize", kInteger, "0");  // KB
inline constexpr SettingKey kInttoLocsize = Reg(kServer, "InttoLocsize", kInteger, "0");
inline constexpr SettingKey kLoctoLocsize = Reg(kServer, "LoctoLocsize", kInteger, "0");
// The address the server listens on; the engine's notices go to it ("0.0.0.0": 127.0.0.1).
inline constexpr SettingKey kBindIP = Reg(kServer, "bindIp", kText, "0.0.0.0").Max(19).Alias("BindIP");
inline constexpr SettingKey kRcptLimit = Reg(kServer, "RcptLimit", kInteger, "1000");  // 0: unlimited
inline constexpr SettingKey kTarpitCount = Reg(kServer, "TarpitCount", kInteger, "50");
inline constexpr SettingKey kTarpitDelay = Reg(kServer, "TarpitDelay", kInteger, "5");
inline constexpr SettingKey kConnectionLimitPerIp = Reg(kServer, "ConnectionLimitPerIp", kInteger, "1");
inline constexpr SettingKey kRBL = Reg(kServer, "RBL", kExact1);
inline constexpr SettingKey kDUL = Reg(kServer, "DUL", kExact1);
inline constexpr SettingKey kRBLServer = Reg(kServer, "RBLServer", kText, "zen.spamhaus.org").EmptyReadsDefault();
inline constexpr SettingKey kDULServer = Reg(kServer, "DULServer", kText, "pbl.spamhaus.org").EmptyReadsDefault();

// Lists: values named by the prefix and a running number.
inline constexpr SettingKey kForceAuthIp =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\ForceAuthIp", "IP", kText).Numbered();
inline constexpr SettingKey kAccessUser =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\AccessUser", "USER", kText).Numbered();
inline constexpr SettingKey kAccessIP =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\AccessIP", "IP", kText).Numbered();
inline constexpr SettingKey kRejectUser =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\RejectUser", "USER", kText).Numbered();
inline constexpr SettingKey kRejectIP =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\RejectIP", "IP", kText).Numbered();
inline constexpr SettingKey kInternetRestrictusers =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\InternetRestrictusers", "User", kText).Numbered();
inline constexpr SettingKey kFromInternetRestrictusers =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\FromInternetRestrictusers", "User", kText).Numbered();
inline constexpr SettingKey kNoAckUsers =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\NoAckUsers", "User", kText).Numbered();

// Forwarding and routing: one subkey per sender or recipient pattern, its
// targets as numbered values ("Enable" values are skipped).
inline constexpr SettingKey kForwardMailFrom =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\ForwardMailFrom", "User", kText).Numbered().PerSubkey();
inline constexpr SettingKey kForwardMailTo =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\ForwardMailTo", "User", kText).Numbered().PerSubkey();
inline constexpr SettingKey kRoutingMailFrom =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\RoutingMailFrom", "User", kText).Numbered().PerSubkey();
inline constexpr SettingKey kRoutingMailTo =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\RoutingMailTo", "User", kText).Numbered().PerSubkey();

// Authentication users: one subkey per user.
inline constexpr SettingKey kUserPass = Reg(kUsers, "Pass", kText).PerSubkey().Secret();
inline constexpr SettingKey kUserAccess = Reg(kUsers, "Access", kExact1).PerSubkey();
// Domains, written outside the system.
inline constexpr SettingKey kPrimaryDomainName =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\Domains\\PrimaryDomain", "Name", kText);
inline constexpr SettingKey kSubDomains =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\Domains\\SubDomain", "", kText).Subkeys();

// Routing by user: one subkey per domain, one value per local part ("ip:port").
inline constexpr SettingKey kEnableUserRouting =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\RouteUsers", "EnableUserRouting", kExact1);
inline constexpr SettingKey kRouteUsers =
    Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\RouteUsers", "", kText).KeyNames().PerSubkey();
// The server's DNS cache: one subkey per answer.
inline constexpr SettingKey kDnsCache = Reg("SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\DnsCache", "", kText).Subkeys();
}  // namespace smtp_server

// The Router values: mail parking, delay and acknowledgements. The engine
// writes its default into a missing value of those it reads.
namespace router {
inline constexpr const char* kRouter = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Router";
constexpr SettingKey Router(const char* name, ReadAs read, const char* def = "") {
  return detail::Reg(kRouter, name, read, def).Max(kShortMax).Fills(def);
}
inline constexpr SettingKey kPriorityEnabled = Router("PriorityEnabled", kSet, "0");
inline constexpr SettingKey kEnableParking = Router("EnableParking", kSet, "0");
inline constexpr SettingKey kParkMailSize = Router("ParkMailSize", kNumber);  // KB; 0: no parking
inline constexpr SettingKey kParkTime = Router("ParkTime", kText);            // "h:m"
inline constexpr SettingKey kEnableMailDelay = Router("EnableMailDelay", kExact1, "0");
inline constexpr SettingKey kMailDelayInMin = Router("MailDelayInMin", kNumber, "0");
inline constexpr SettingKey kParkingEnabledForLocalRecipientsAlso =
    Router("ParkingEnabledForLocalRecipientsAlso", kExact1, "0");
// Edited by the console only.
inline constexpr SettingKey kSendAck = detail::Reg(kRouter, "SendAck", kExact1);
inline constexpr SettingKey kAckForNonLocalUser = detail::Reg(kRouter, "AckForNonLocalUser", kExact1);
}  // namespace router

// ---------------------------------------------------------------------------
// Registry values of other products and of the system.
namespace outside {
using detail::Reg;
using detail::UserReg;
inline constexpr const char* kTarnbridge = "SOFTWARE\\Tarnbridge";
inline constexpr const char* kMonitor = "SOFTWARE\\G DATA\\AVKWaechter";
inline constexpr const char* kAntiVirenKit = "SOFTWARE\\G DATA\\AntiVirenKit";
inline constexpr const char* kVpop3 = "Software\\Paul Smith Computer Services\\VPOP3";
inline constexpr const char* kAccountManager = "Software\\Microsoft\\Internet Account Manager";
inline constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

inline constexpr SettingKey kAllowMSB = Reg(kTarnbridge, "AllowMSB", kExact1).Dword();  // 1: keep high bytes in names
inline constexpr SettingKey kAVPLitePATH = Reg(kTarnbridge, "AVPLitePATH", kText);
inline constexpr SettingKey kPath = Reg(kTarnbridge, "Path", kText);
// A product's directory, under its own subkey; kept in short form with a trailing separator.
inline constexpr SettingKey kProductPath = Reg(kTarnbridge, "PATH", kText).PerSubkey();
inline constexpr SettingKey kPluginAppPath =
    Reg("SOFTWARE\\Fernhaven\\Oxbarrow AntiVirus\\Plug-in\\Updates", "AppPath", kText);
// The system-information viewer's extended mode: a DWORD, on when not 0.
inline constexpr SettingKey kVantaroEnableAll = Reg("SOFTWARE\\TARNBRIDGE\\VANTARO", "EnableAll", kSet, "0").Dword();
// The mail servers whose files the debug-information collector takes.
inline constexpr SettingKey kVpop3BasePath = Reg(kVpop3, "BasePath", kText);
inline constexpr SettingKey kCommuniGateBaseFolder = Reg("SOFTWARE\\Stalker\\CommuniGatePro", "BaseFolder", kText);
inline constexpr SettingKey kRejectSubject =
    Reg("SOFTWARE\\Tarnbridge\\Quenby\\RejectSubject", "Subject", kText).Numbered();

// The outside anti-virus product's on-access monitor and scanner.
inline constexpr SettingKey kMonitorLog = Reg(kMonitor, "Log", kExact1, "0").Dword();
inline constexpr SettingKey kMonitorLogSize = Reg(kMonitor, "LogSize", kExact1, "0").Dword();
inline constexpr SettingKey kMonitorLogSizeKB = Reg(kMonitor, "LogSizeKB", kNumber, "0").Dword();
inline constexpr SettingKey kMonitorLogFileName = Reg(kMonitor, "LogFileName", kText);
inline constexpr SettingKey kTryToDelete = Reg(kMonitor, "TryToDelete", kExact1).Dword();
inline constexpr SettingKey kTryToQuarantine = Reg(kMonitor, "TryToQuarantine", kExact1).Dword();
inline constexpr SettingKey kInfectAutomatic = Reg(kAntiVirenKit, "InfectAutomatic", kNumber).Dword();
// 1 disinfect, 3 delete.
inline constexpr SettingKey kInfectAction = Reg(kAntiVirenKit, "InfectAction", kNumber).Dword();

// The VPOP3 mail server, for the notices' relay.
inline constexpr SettingKey kSMTPClientPort = Reg(kVpop3, "SMTPClientPort", kNumber, "0").Dword();
inline constexpr SettingKey kSameAllowedIPAddress = Reg(kVpop3, "SameAllowedIPAddress", kExact1, "0").Dword();
inline constexpr SettingKey kPOP3AllowedIPAddress = Reg(kVpop3, "POP3AllowedIPAddress", kText).Binary();
inline constexpr SettingKey kSMTPAllowedIPAddress = Reg(kVpop3, "SMTPAllowedIPAddress", kText).Binary();

// The system's Run keys (HKLM, and HKCU where a caller says so): programs
// started at logon (run, RunOnce once) and on 95/98 before it (runservices).
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\run";
inline constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\runservices";
inline constexpr const char* kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The run-service launcher's entries.
inline constexpr SettingKey kRunServices = Reg(kRunServicesKey, "Parcelox Dispatcher", kText);
inline constexpr SettingKey kRun = Reg(kRunKey, "Parcelox Dispatcher", kText);

// A service's entry: the subkey of the Services key named after it.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
inline constexpr SettingKey kServiceDisplayName = Reg(kServicesKey, "DisplayName", kText).PerSubkey();
inline constexpr SettingKey kServiceImagePath = Reg(kServicesKey, "ImagePath", kText).PerSubkey();
// 2 automatic, 3 on demand, 4 disabled.
inline constexpr SettingKey kServiceStart = Reg(kServicesKey, "Start", kNumber, "0").Dword().PerSubkey();
// 1: the service is marked for deletion.
inline constexpr SettingKey kServiceDeleteFlag = Reg(kServicesKey, "DeleteFlag", kExact1, "0").Dword().PerSubkey();

// An installed program's uninstall entry: a subkey of the Uninstall key.
inline constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr SettingKey kUninstallDisplayName = Reg(kUninstallKey, "DisplayName", kText).PerSubkey();
inline constexpr SettingKey kUninstallString = Reg(kUninstallKey, "UninstallString", kText).PerSubkey();
// "\"<program>\",-0": the icon the list of installed programs shows.
inline constexpr SettingKey kUninstallDisplayIcon = Reg(kUninstallKey, "DisplayIcon", kText).PerSubkey();

// The Start menu's programs folder: the user's (95/98) and all users' (NT).
inline constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr SettingKey kUserProgramsFolder = UserReg(kShellFoldersKey, "Programs", kText);
inline constexpr SettingKey kCommonProgramsFolder = Reg(kShellFoldersKey, "Common Programs", kText);

// The user's default mail account and proxy.
inline constexpr SettingKey kDefaultMailAccount = UserReg(kAccountManager, "Default Mail Account", kText);
inline constexpr SettingKey kAccountSmtpServer =
    UserReg("Software\\Microsoft\\Internet Account Manager\\Accounts", "SMTP Server", kText).PerSubkey();
inline constexpr SettingKey kAccountSmtpEmailAddress =
    UserReg("Software\\Microsoft\\Internet Account Manager\\Accounts", "SMTP Email Address", kText).PerSubkey();
inline constexpr SettingKey kAccountSmtpPort =
    UserReg("Software\\Microsoft\\Internet Account Manager\\Accounts", "SMTP Port", kNumber, "25").Dword().PerSubkey();
inline constexpr SettingKey kProxyServer = UserReg(kInternetSettings, "ProxyServer", kText).Max(199);
inline constexpr SettingKey kProxyEnable = UserReg(kInternetSettings, "ProxyEnable", kExact1, "0").Dword();
}  // namespace outside

// Every key above, in declaration order.
std::span<const SettingKey* const> AllSettingKeys();

}  // namespace px::keys
