// commands.cpp - the chosen command, the global options and the helpers the
// qmx560 client's command groups share (see commands.h).
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host_tree.h"

namespace qmx560::cli {

namespace {
Options g_options;
Choice g_choice;
std::string g_strWanted;  // "": every command
bool g_bAdded = false;
}  // namespace

Options &GlobalOptions() { return g_options; }

// Leaves strCommand alone: this is called from a callback during parsing, and main adds the name
// afterwards with ChosenCommand.
void Choose(std::function<int(Session &)> run, unsigned nFlags) {
    g_choice.run = std::move(run);
    g_choice.nFlags = nFlags;
}

void ChosenCommand(std::string strCommand) { g_choice.strCommand = std::move(strCommand); }

const Choice &Chosen() { return g_choice; }

void WantCommand(const std::string &strWord) { g_strWanted = strWord == kCompleteCommand ? "" : strWord; }

CLI::App *AddCommand(CLI::App &app, const std::string &strName, const std::string &strDescription) {
    // Returning before g_bAdded is set lets main see that no group knew the word, and register
    // them all again.
    if (!g_strWanted.empty() && strName != g_strWanted) return nullptr;
    g_bAdded = true;
    return app.add_subcommand(strName, strDescription);
}

bool AnyCommandAdded() { return g_bAdded; }

void Confirm(const std::string &strCommand, const std::string &strPlan, bool bYes) {
    if (bYes) return;
    if (!isatty(STDIN_FILENO)) throw Failure{kExitUsage, Text(msg::kConfirmNoTerminal, {strCommand})};
    // Output already buffered has to appear before the question, which goes to the other stream.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n%s", Printable(strPlan, true).c_str(), Text(msg::kConfirmAsk, {strCommand}).c_str());
    std::fflush(stderr);
    char szAnswer[64] = "";
    // At the end of input the buffer stays empty, which counts as a "no" below; the newline then
    // ends the prompt's line.
    bool bRead = std::fgets(szAnswer, sizeof szAnswer, stdin) != nullptr;
    if (!bRead) std::fputc('\n', stderr);
    std::string strAnswer = szAnswer;
    while (!strAnswer.empty() && (strAnswer.back() == '\n' || strAnswer.back() == '\r' || strAnswer.back() == ' '))
        strAnswer.pop_back();
    if (!EqualNoCase(strAnswer, "y") && !EqualNoCase(strAnswer, "yes"))
        throw Failure{kExitUsage, Text(msg::kConfirmDeclined, {strCommand})};
}

std::string JoinPlayerPath(const std::string &strDir, const std::string &strName) {
    // An empty directory gives the bare name, and "/" with "b" gives "/b", not "//b".
    return strDir.empty() || strDir.back() == '/' ? strDir + strName : strDir + "/" + strName;
}

std::string BaseName(const std::string &strPath) { return LocalBaseName(strPath); }

bool IsLocalDirectory(const std::string &strPath) {
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithNoCase(const std::string &strText, const std::string &strEnd) {
    // The sizes are compared first: for a text shorter than strEnd the subtraction would wrap
    // round and substr would throw.
    return strText.size() >= strEnd.size() && EqualNoCase(strText.substr(strText.size() - strEnd.size()), strEnd);
}

}  // namespace qmx560::cli
