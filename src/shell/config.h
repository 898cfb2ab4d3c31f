// ZORVAN2.CFG: the settings record on disk.
//
// 577 bytes in the current directory: the 11-byte signature "ZORVAN2.CFG",
// the record length 562 as u32 little-endian, then the Settings record byte
// for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/settings.h"

constexpr char kConfigFileName[] = "ZORVAN2.CFG";
constexpr int kConfigFileSize = 11 + 4 + static_cast<int>(sizeof(Settings));

// Reads ZORVAN2.CFG into `settings`, every value held to its command's
// limits; returns 1 when the whole file was read and matched, 0 otherwise
// (settings unchanged). While the engine runs, the copy is made with the
// engine's busy flag taken so that no pass sees a half old, half new record. When a file is there but cannot be used, `why` gets
// the reason ("record length 100, not 562"); it stays empty when there is
// no file at all.
int ConfigLoad(char* why = nullptr, size_t whySize = 0);

// The values the last ConfigLoad found out of their commands' ranges and
// replaced by their defaults before it took the record: their names in
// `names` ("frack 0 (1 to 65535), mycall"), and how many (0: none).
int ConfigLoadReplaced(const char** names);

// Renames an unusable ZORVAN2.CFG to ZORVAN2.CFG.bad-<date>-<time> (its
// new name in `newName`), so that the next save does not overwrite what may
// still be worth a look; false when it could not be renamed.
bool ConfigSetAside(char* newName, size_t newNameSize);

// The record as the file holds it after the last successful load or save
// of this run; the defaults before either.
const Settings& ConfigLastStored();

// Stores the window position, then writes ZORVAN2.CFG; a failure is
// reported with the warning "ZORVAN2.CFG could not be written !" (and the
// result is false).
bool ConfigSave();

// The file image of a record, and the record of a file image (1 when the
// image is valid). Used by ConfigLoad/ConfigSave and by tests.
void ConfigImage(const Settings& s, uint8_t out[kConfigFileSize]);
int ConfigParse(const uint8_t* data, long size, Settings* out);
// The same, and when the image is refused, why (as ConfigLoad says it).
int ConfigParseWhy(const uint8_t* data, long size, Settings* out, char* why, size_t whySize);
