// devicebus as a library: its SONAME, and a program built outside this tree that finds the
// installed copy through pkg-config and calls it.
#include <gtest/gtest.h>

#include <string>

#include "devicebus_fixture.h"
#include "installed_library.h"
#include "private_bus.h"
#include "process.h"
#include "temp_dir.h"

using tobrel_test::runShell;

namespace {

// Installs devicebus into `dir` and builds the C program `source` against the installed copy,
// as `dir`/client; its path goes to `exe`.
void buildInstalledClient(const tobrel_test::TempDir& dir, tobrel_test::InstalledLibrary* lib,
                          const std::string& source, std::string* exe) {
  ASSERT_TRUE(lib->install(CMAKE_COMMAND_PATH, TOBREL_BINARY_DIR, "devicebus", dir.path())) << lib->error();
  *exe = dir.path() + "/client";
  ASSERT_TRUE(lib->buildProgram(C_COMPILER_PATH, source, *exe)) << lib->error();
}

}  // namespace

TEST(DevicebusLibrary, CarriesAVersionedSoname) {
  const std::string dyn = runShell("readelf -d '" DEVICEBUS_LIBRARY "'");
  EXPECT_NE(dyn.find("Library soname: [libdevicebus.so.1]"), std::string::npos) << dyn;
}

TEST(DevicebusLibrary, InstalledCopyLinksThroughPkgConfig) {
  tobrel_test::TempDir dir;
  tobrel_test::InstalledLibrary lib;
  std::string exe;
  // A program of the device: it includes the installed header and calls the library without a
  // bus, through the paths that need none.
  ASSERT_NO_FATAL_FAILURE(buildInstalledClient(dir, &lib,
                               "#include <devicebus.h>\n"
                               "#include <stdio.h>\n"
                               "int main(void) {\n"
                               "  DBusGProxy *proxy = NULL;\n"
                               "  char id[37], text[] = \"ABC\";\n"
                               "  if (dbus_load_proxy(&proxy, 15, NULL) || proxy != NULL) return 2;\n"
                               "  if (ledLight(proxy, \"id\", \"red\")) return 3;\n"
                               "  if (!generateUuid(id)) return 4;\n"
                               "  toLower(text);\n"
                               "  printf(\"%s %d\\n\", text, (int)sizeof id - 1);\n"
                               "  return 0;\n"
                               "}\n",
                               &exe));

  int status = 0;
  const std::string out = lib.run(exe, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "Failed to create proxy for ERROR Module\nabc 36\n");
  const std::string resolved = lib.linkedCopy(exe, "devicebus");
  EXPECT_NE(resolved.find(lib.libdir() + "/libdevicebus.so.1"), std::string::npos) << resolved;
}

// A program may define functions under the library's own names (handleError, die and toLower are
// common ones): the library's calls to its own functions must still reach its own code. The
// failed call prints the library's line, and the program's functions are never called.
TEST(DevicebusLibrary, ClientFunctionsOfTheSameNamesAreNotCalledByTheLibrary) {
  tobrel::test::PrivateBus bus(openBusPolicy());
  ASSERT_TRUE(useAsSystemBus(bus));  // the program inherits DBUS_SYSTEM_BUS_ADDRESS
  tobrel_test::TempDir dir;
  tobrel_test::InstalledLibrary lib;
  std::string exe;
  ASSERT_NO_FATAL_FAILURE(buildInstalledClient(dir, &lib,
                               "#include <devicebus.h>\n"
                               "#include <stdio.h>\n"
                               "#include <stdlib.h>\n"
                               "#include <string.h>\n"
                               "void handleError(const char *text, GError *error, gboolean fatal) {\n"
                               "  printf(\"client handleError\\n\");\n"
                               "}\n"
                               "void die(const char *text, GError *error) {\n"
                               "  printf(\"client die\\n\");\n"
                               "  exit(3);\n"
                               "}\n"
                               "void toLower(char *text) { printf(\"client toLower\\n\"); }\n"
                               "int main(void) {\n"
                               "  GError *error = NULL;\n"
                               "  DBusGConnection *bus = dbus_g_bus_get(DBUS_BUS_SYSTEM, &error);\n"
                               "  DBusGProxy *led = NULL;\n"
                               "  char id[37];\n"
                               "  if (bus == NULL || !dbus_load_proxy(&led, 0, bus)) return 2;\n"
                               "  if (ledLight(led, \"id\", \"red\")) return 4;\n"  // nobody serves the LED
                               "  if (!generateUuid(id)) return 5;\n"
                               "  printf(\"uuid of %d characters\\n\", (int)strlen(id));\n"
                               "  return 0;\n"
                               "}\n",
                               &exe));

  int status = 0;
  const std::string out = lib.run(exe, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "Call to dbus_g_proxy_call failed: The name com.helvorand.tobrel.Led was not provided by any .service "
            "files\n"
            "uuid of 36 characters\n");
}
