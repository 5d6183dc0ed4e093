// The folders this user's copy of the program keeps its files in. Where they
// are is the system's convention (the XDG folders here, the profile's
// application data elsewhere); what goes into each is the caller's.
#pragma once

#include <string>

namespace kestovane {

enum class UserFolder {
  Settings,  // the stored port choice and the port map: kept, hand-editable
  State,     // the run journal: kept, but nobody edits it
  Cache,     // what may be lost at any time
  Runtime,   // the instance lock: one place per user, private to this user
};

// The folder's path; "" when the system gives no place for it. Only the
// runtime folder is made here (it must be private before anything goes in);
// the others are made by whoever first writes there.
std::string UserFolderPath(UserFolder folder);

// Where the runtime folder is looked for; tests point it at folders of their
// own. nullptr puts the system's back.
struct RuntimeRoots {
  std::string tmp = "/tmp";
  std::string home;  // "" : the user's home in the password database
};
void SetRuntimeRoots(const RuntimeRoots* roots);

// Makes the folder and every missing one above it, each open to this user
// only: what goes there names devices and boards, nobody else's business.
// "" when done, else the folder that could not be made and why.
std::string MakePrivateFolders(const std::string& folder);

}  // namespace kestovane
