#pragma once

#include "zent/config_registration.hpp"

class Orvida;

/// Fills the registration header and declares the plug-in's settings fields, with `plugin`
/// as the user pointer of their callbacks.
void declareSettings(Orvida& plugin, zent::ConfigRegistration& registration);
