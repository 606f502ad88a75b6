#pragma once

#include <string>
#include <vector>

class MemberPacker;
struct AddFilesServices;
struct EngineContext;

// The exit statuses of the unattended run.
inline constexpr int kAutoSaveUpdated = 0;
// It did not bring the archive up to date: its journal line or the error box tells why.
inline constexpr int kAutoSaveFailed = 1;
// No Orlimet.cfg, no archive or no selection list: nothing to update.
inline constexpr int kAutoSaveNothingToDo = 2;

// The unattended update that Orlimet.cfg beside the program names, the session unattended
// meanwhile: the archive opened in the session and loaded without the rows' states, the selection
// list added, the archive brought up to date. An archive whose load found damage, or a file that is
// no archive, is left as it is, said in the journal. Returns the exit status; an error that no
// journal can tell (damage found with no journal there, a failing update) escapes, for the
// application's error box.
int RunAutomaticSave(const EngineContext& host, const AddFilesServices& services);

// The unattended run's list: no wait window, ListChanged left alone. packer: where the files
// found are hinted, to be packed while the add goes on.
void LoadScriptIntoList(const EngineContext& host, const AddFilesServices& services,
                        const std::string& listFile, MemberPacker* packer = nullptr);
// The same with the list's lines already read.
void LoadLinesIntoList(const EngineContext& host, const AddFilesServices& services,
                       const std::vector<std::string>& lines, MemberPacker* packer = nullptr);
