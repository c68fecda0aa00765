// The two exports of the engine's Lua module that the launcher calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The module's own build defines ZR_CORVANE_BUILD; its users import.
#if defined(_WIN32)
#if defined(ZR_CORVANE_BUILD)
#define ZR_CORVANE_EXPORT __declspec(dllexport)
#else
#define ZR_CORVANE_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZR_CORVANE_EXPORT __attribute__((visibility("default")))
#else
#define ZR_CORVANE_EXPORT
#endif

// Hands the mounted assets to the module before any script runs. Every
// argument is a NUL-terminated string, "" when absent. True when accepted.
ZR_CORVANE_EXPORT bool zr_lua_sync_launcher_assets(const char* data_dir, const char* data_package,
                                                   const char* working_dir, const char* logical_data_path,
                                                   const char* archive_root);
// Withdraws them; called exactly once after every sync call, even a refused one.
ZR_CORVANE_EXPORT void zr_lua_unsync_launcher_assets(const char* data_dir, const char* data_package);

#ifdef __cplusplus
}
#endif
