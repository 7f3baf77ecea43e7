#pragma once

/// ZENT_API marks what the framework library exports to its plug-ins; ZENT_PLUGIN_EXPORT
/// marks a plug-in's one entry point. Symbols are hidden by default everywhere else.
#if defined(_WIN32)
#if defined(ZENT_BUILDING_CORE)
#define ZENT_API __declspec(dllexport)
#else
#define ZENT_API __declspec(dllimport)
#endif
#define ZENT_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define ZENT_API __attribute__((visibility("default")))
#define ZENT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
