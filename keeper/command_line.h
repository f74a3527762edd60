// The entry point of vostra in every role but the session daemon: version
// and usage, the one-shot command client, and attaching (creating the
// session first when none is live).
#pragma once

#include <string>

namespace vostra {

int vostraMain(int argc, char** argv, char** envp);

// The usage text for a program name.
std::string formatHelp(std::string_view program_name);

}  // namespace vostra
