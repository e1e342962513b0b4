// The commands of vuqplay. Each takes the arguments after its own name and
// returns the process's exit status.
#pragma once

namespace vuq {

int RunPlay(const char* path);  // the console player; null plays the built-in song
int RunRender(int count, char** arguments);
int RunTrace(int count, char** arguments);
int RunInfo(int count, char** arguments);
int RunConvert(int count, char** arguments);

}  // namespace vuq
