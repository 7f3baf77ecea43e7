/*
 * Starts the plug-in, reads the fields and key binds it declares, has its look directions
 * measured, and prints the result as JSON or as a table. Only a failed start gives a non-zero
 * status.
 */
#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/plugin_fields.hpp"
#include "sandbox/plugin_session.hpp"

#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <algorithm>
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
    // The degrees come from the plug-in's preview through its hook: without them the table is
    // another one, and says so.
    const auto unmeasured = std::count_if(
        declarations.fields.begin(), declarations.fields.end(), [&](const auto& field) {
            // A number field counts as a look direction only when a key bind shares its id. With
            // number fields a, b and c, none with a yaw, and binds a and b, the count is 2.
            return field.kind == FieldKind::Number && !field.defaultYaw &&
                   std::find(declarations.bindIds.begin(), declarations.bindIds.end(), field.id) !=
                       declarations.bindIds.end();
        });
    // Missing degrees do not fail the command: the message gives one reason for them all, and the
    // output still follows with status 0.
    if (unmeasured > 0)
        printMessage(fmt::format("cannot measure the degrees of {} look direction{}: {}; the "
                                 "table shows them without",
                                 unmeasured, unmeasured == 1 ? "" : "s",
                                 session.plugin->initStatus() != 0
                                     ? "the plug-in runs without its camera hook"
                                     : "the plug-in's preview does not move the camera"));
    if (line.fieldsAsJson)
        std::cout << fieldsJson(declarations);
    else
        std::cout << fieldsTable(declarations);
    return 0;
}

} // namespace sandbox
