// The layer's answers for the launcher's scratch world (see
// launcher_fixture.h): shared by the unit tests and the scan's fuzz target.
#pragma once

namespace launcher_test {

// Resets the layer, then: the launcher is A:\app\runner.exe, the temporary
// folder T:\temp\, the Windows folder W:\windows; A:, T: and W: are fixed
// drives with room; the current folder's drive is a CD-ROM.
void ApplyLauncherWorld();

}  // namespace launcher_test
