#pragma once
// Disclaimers: a text appended to the body of mail the engine passes, one
// for the whole installation ("DISCLAIM.TXT" in the install directory) or
// one per local sending domain (the main ini's section named after the
// domain: DisclaimerEnabled, DisclaimerFile). Plain-text body parts get the
// text as it stands; HTML parts get each line followed by "<br>".
#include <string>

// Adds the disclaimer to the message in hand when the settings ask for it.
// Every caller passes mode 1. Nothing happens outside a spool pass or for a
// signed message. 1 when the disclaimer was added.
int AddDisclaimer(int mode, const std::string& work_dir, bool no_local_recipient, bool spool_pass,
                  bool signed_message);

// The file AddDisclaimer uses for the message in hand, or "" when the
// sender's domain switched disclaimers off.
std::string ChooseDisclaimerFile();

// Appends `disclaimer_file` to the body parts (all but uuencoded ones). 0
// when the file is missing, the message has inline parts or no message
// file; else 1.
int InsertDisclaimer(int mode, const std::string& work_dir, const std::string& disclaimer_file);
