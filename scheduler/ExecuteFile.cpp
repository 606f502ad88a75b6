/*
 * Starts a program from a folder through platform::StartProgram and, when the result is 32 or
 * less, shows the shell's text for that code in an error box.
 */
#include "scheduler/ExecuteFile.h"

#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/Shell.h"

#include <vector>

void ExecuteFile(const std::string& fileName, const std::string& folder,
                 const std::string& parameters) {
    std::string program = fileName;
    if (!fileName.empty() && fileName.find('/') == std::string::npos && !folder.empty())
        program = platform::IncludeTrailingPathDelimiter(folder) + fileName;
    std::vector<std::string> args;
    // The whole parameters string goes in as a single argument and is not split on spaces; an
    // empty string gives no argument.
    if (!parameters.empty())
        args.push_back(parameters);
    const int code = platform::StartProgram(program, args, folder);
    if (code > 32)
        return;
    const std::string text = platform::ShellErrorText(code, fileName, folder);
    if (!text.empty())
        platform::MessageDlg(text, platform::MsgType::Error, platform::mbOK);
}
