// velta: converts the node's door information file to the 14.5 layout and
// writes the batch file for the next program. Arguments are ignored.
#include "channels/channels.h"
#include "failures/failures.h"
#include "platform/platform.h"
#include "run/run.h"

int main() {
  velta::InstallPosixDos();
  velta::StartUp(velta::RegisterChannelEndHook);
  velta::ConversionRun();
}
