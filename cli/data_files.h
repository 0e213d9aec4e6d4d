// Where the programs find the files that come with them (the face detector cascade, the default
// network): in the working directory, as a build or a folder of the user's own has them, and
// otherwise in the installation the program was started from, so that an installed tool works
// from any folder. Paths the user names are never looked for elsewhere: they are taken from the
// working directory the program was started in.
#pragma once

#include <string>

namespace tool_cli {

// The installed data folder (P/share/tarnovel for a program in P/bin), found from where the
// running program lies; empty when the system does not say.
std::string installed_data_dir();

// Where to read `relative` (for example "data/haarcascade_frontalface_alt.xml"): itself when it
// exists in the working directory; otherwise the copy in the installed data folder when there
// is one; otherwise `last_resort`/`relative`'s file name when `last_resort` (a folder) holds it;
// otherwise `relative` unchanged, so that the message about the missing file names it as the
// user knows it. An absolute `relative` is returned as it is.
std::string find_data_file(const std::string& relative, const std::string& last_resort = std::string());

} // namespace tool_cli
