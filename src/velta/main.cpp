// velta: converts the node's door information file to the 14.5 layout and
// writes the batch file for the next program. Arguments are ignored.
#include "platform/platform.h"
#include "runtime/channels.h"
#include "runtime/process.h"
#include "velta/run.h"

int main() {
  velta::InstallHostDos();
  velta::StartUp(velta::RegisterChannelEndHook);
  velta::ConversionRun();
}
