// The exit statuses of every mode, in one place. The numbers mean the same
// thing in every mode; the names say what each mode makes of them.
#pragma once

inline constexpr int ExitDone = 0;        // everything read, matched or written
inline constexpr int ExitPortFailed = 1;  // the port cannot be opened, set up or read; a file cannot be written
inline constexpr int ExitRefused = 2;     // a usage error, or a file or value refused before anything was sent
inline constexpr int ExitSomeFailed = 3;  // a read failed, or the device differs from what was asked
inline constexpr int ExitNoDevice = 4;    // the device answered nothing
inline constexpr int ExitNoAdapter = 5;   // the adapter does not answer its greeting

// The command line.
inline constexpr int UsageStatus = ExitRefused;
// Sessions for scripts.
inline constexpr int ScriptPortFailed = ExitPortFailed;
inline constexpr int ScriptNoAdapter = ExitNoAdapter;
// --dump.
inline constexpr int DumpAllRead = ExitDone;
inline constexpr int DumpPortFailed = ExitPortFailed;
inline constexpr int DumpSomeFailed = ExitSomeFailed;
inline constexpr int DumpNoDevice = ExitNoDevice;
inline constexpr int DumpNoAdapter = ExitNoAdapter;
// --scan.
inline constexpr int ScanFoundDevices = ExitDone;
inline constexpr int ScanNoDevice = ExitNoDevice;
// --save, --compare, --apply, --set.
inline constexpr int ConfigurationSame = ExitDone;
inline constexpr int ConfigurationRefused = ExitRefused;
inline constexpr int ConfigurationDiffers = ExitSomeFailed;
inline constexpr int ConfigurationNoDevice = ExitNoDevice;
