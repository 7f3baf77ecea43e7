#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/plugin_fields.hpp"
#include "sandbox/plugin_session.hpp"

#include <iostream>

namespace sandbox {

int fieldsCommand(const CommandLine& line)
{
    PluginSession session;
    if (const int status = session.start(line); status != 0)
        return status;
    session.log.drop(); // only the table goes to standard output
    auto declarations = readDeclarations(*session.plugin);
    measureLookDirections(*session.plugin, declarations);
    if (line.fieldsAsJson)
        std::cout << fieldsJson(declarations);
    else
        std::cout << fieldsTable(declarations);
    return 0;
}

} // namespace sandbox
