#include "installer/installer_main.h"

#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/properties_file.h"
#include "foundation/timeline.h"
#include "installer/controller_channel.h"
#include "installer/install_job.h"
#include "installer/install_sequence.h"
#include "installer/stop_request.h"

InstallerExitCode installerMain(const wchar_t* argument) {
  // Relative, so the file is looked for in the current directory the controller chose.
  ProductProperties properties(L"install.properties");
  if (!properties.properties.isLoaded()) return kExitNoProperties;
  timelineMark("properties-read");

  // A file without the productGUID key appends nothing: the name is then the pipe
  // folder alone, which is no pipe a controller serves, so the handshake is rejected.
  wchar_t pipeName[kPathUnits];
  boundedCopy(pipeName, kPathUnits, L"\\\\.\\pipe\\");
  boundedConcat(pipeName, kPathUnits, properties.productGUID);

  // No wait for a busy pipe and no retry: a pipe that cannot be opened, or that another
  // process than the controller serves, leaves the handle invalid, every handshake read then
  // yields 0 and the handshake is rejected.
  FileHandle pipe(openControllerPipe(pipeName));

  ControllerHandshake handshake;
  handshake.version = 0;
  handshake.is64Bit = false;
  handshake.createShortcut = false;
  handshake.installDir[0] = L'\0';
  timelineMark("pipe-opened");
  bool restartNeeded = false;
  bool stopped = false;
  if (readHandshake(pipe.get(), handshake) == kHandshakeAccepted) {
    timelineMark("handshake-read");
    InstallJob job(properties, pipe.get());
    job.is64Bit = handshake.is64Bit;
    job.createShortcut = handshake.createShortcut;
    boundedCopy(job.installDir, kPathUnits, handshake.installDir);
    // Success or failure reaches the controller only as the final 100 on the pipe.
    runInstall(job, argument);
    restartNeeded = job.restartNeeded;
    stopped = job.stopped;
  }
  // The pipe closes here (when it was opened), before the properties are released.
  pipe.reset();
  // Only a controller that sent the stop request sees its code; the others see 0 or 3010.
  if (stopped) return kStopRequestExitCode;
  return restartNeeded ? kExitRestartRequired : kExitDone;
}
