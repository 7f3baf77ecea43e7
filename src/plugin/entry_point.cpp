#include "plugin/orvida.hpp"

#include "zent/export.hpp"

// The library's one export. Built into the shared library only, so that tests can link the
// plug-in's logic without it.
ZENT_PLUGIN_EXPORT zent::Plugin* CreatePlugin()
{
    return new orvida::Orvida();
}
