// kvtool verify: whether a device holds what an update with a package would
// write there, checked by reading it back; nothing is written.
#include <cstdio>
#include <string>
#include <vector>

#include "common_z85/device_failure.h"
#include "common_z85/kv_flash_update.h"
#include "package/province_merge.h"
#include "package/update_package.h"
#include "session/update_workflow.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/province_list.h"

namespace {

struct VerifyOptions {
    DeviceOptions device;
    std::string package;
    std::string provinces;
};

// Exit codes (README.md, "kvtool verify").
enum VerifyExit {
    VERIFY_EXIT_SAME = KVTOOL_OK,
    VERIFY_EXIT_DIFFERS = KVTOOL_FAILED, // a difference, or the device did not answer
    VERIFY_EXIT_BAD_PACKAGE = 4,
    VERIFY_EXIT_NO_ROOM = 6, // the package does not fit without --provinces
};

// Lets a unique_ptr own the package and hand it to FreeUpdatePackage instead of delete.
struct PackageRelease {
    void operator()(UpdatePackage* package) const { FreeUpdatePackage(package); }
};

// Does not return, so the checks in Verify need no else and no return after a failure.
[[noreturn]] void Fail(int code, const std::string& text) {
    DeviceCommandFail("verify", code, text);
}

std::string FailureText(const MachineContext* context) {
    char text[2 * DEVICE_FAILURE_STEP_SIZE];
    KV_Machine_failureText(context, text, sizeof text);
    return text;
}

// The province list and the package are checked first, so a bad argument or file ends the command
// before a device is opened. Only then is the plan built and compared; returning normally means
// that everything compared was equal.
void Verify(const VerifyOptions& o) {
    std::vector<int32_t> provinces;
    if (!o.provinces.empty()) {
        std::string error;
        if (!ParseProvinceList(o.provinces, &provinces, &error)) {
            Fail(KVTOOL_USAGE, error);
        }
    }
    std::unique_ptr<UpdatePackage, PackageRelease> package(LoadUpdatePackage(o.package.c_str()));
    if (package == nullptr) {
        Fail(VERIFY_EXIT_BAD_PACKAGE, o.package + ": not a package file");
    }
    // A package can load and still have such sections, so a non-null result alone is not enough to
    // go on.
    if (package->damagedSections != 0) {
        Fail(VERIFY_EXIT_BAD_PACKAGE,
             o.package + ": damaged: its directory lists sections outside the file");
    }
    std::string path;
    // Declared after the package and therefore destroyed before it: the package outlives the
    // session that works with it.
    CommandSession run(ServiceSessionOptions());
    MachineContext* context = OpenDeviceForCommand("verify", o.device, run.session, &path);

    // What the update plans, checked instead of written.
    WritePlan plan = FullUpdatePlan();
    // Set before the plan is handed to the planning and comparing calls, so both get it as a dry
    // run.
    plan.dryRun = 1;
    if (IsProgramOnlyPackage(package.get())) {
        // The program alone goes to the board's place; nothing else is planned.
        plan.writeBoot = plan.writeVoice = plan.writeRadarMute = 0;
        plan.writeGps = plan.writeUpdateTool = 0;
        // The plan points at the entry's image without copying it, so the package has to outlive
        // the plan. Without an image the size is 0 as well, which keeps the two in step.
        const ProgramEntry* entry = &package->program.entries[0];
        plan.programData = entry->image;
        plan.programSize = entry->image != nullptr ? entry->dataSize : 0;
        plan.programScrambled = entry->imageScrambled;
    } else {
        // The first pass plans without a province choice. Only PLAN_NO_ROOM brings the --provinces
        // list into play; for a package that fits, the list is parsed and then left unused.
        int32_t rc = KV_Machine_checkParamAndMainSetting(context, &plan, package.get());
        if (rc == PLAN_NO_ROOM) {
            if (provinces.empty()) {
                Fail(VERIFY_EXIT_NO_ROOM,
                     "the package does not fit the device: give the provinces the update "
                     "chose with --provinces LIST");
            }
            // One flag for each province index: the indexes 3, 7, 3 set selection[3] and
            // selection[7], so order and repeats make no difference. The indexes are not checked
            // again here; they have to come out of ParseProvinceList below PROVINCE_COUNT.
            int32_t selection[PROVINCE_COUNT] = {};
            for (int32_t p : provinces) {
                selection[p] = 1;
            }
            if (!MergeProvinceData(package.get(), selection)) {
                Fail(VERIFY_EXIT_BAD_PACKAGE, o.package + ": its province data cannot be merged");
            }
            // The second pass needs both the merged package and this mode. Its result replaces the
            // first one, so the checks below judge the merged plan.
            plan.provinceMode = 1;
            rc = KV_Machine_checkParamAndMainSetting(context, &plan, package.get());
        }
        // Planning can already find a difference. This test has to come before the general one,
        // which would report it as an unusable package with exit code 4.
        if (rc == PLAN_VERIFY_FAILED) {
            Fail(VERIFY_EXIT_DIFFERS, "differs: " + FailureText(context));
        }
        // PLAN_NO_ROOM gets this far only after a merge, when the chosen provinces do not fit
        // either, and ends with 6; other planning failures end with 4.
        if (rc != PLAN_OK) {
            Fail(rc == PLAN_NO_ROOM ? VERIFY_EXIT_NO_ROOM : VERIFY_EXIT_BAD_PACKAGE,
                 std::string("cannot plan the package for this device: ") +
                     KV_Machine_planResultText(rc) + " (" + std::to_string(rc) + ")");
        }
    }
    // Both kinds of package meet here, each with its plan complete.
    int32_t result = KV_Machine_verifyPlan(context, &plan, package.get());
    if (result != FLASH_WRITE_OK) {
        Fail(VERIFY_EXIT_DIFFERS, "differs: " + FailureText(context));
    }
    std::printf("%s holds what %s writes\n", path.c_str(), o.package.c_str());
}

} // namespace

void AddVerifyCommand(CLI::App& app) {
    auto* verify = app.add_subcommand(
        "verify", "check, by reading it back, that the device holds what an update with a "
                  "package writes; nothing is written");
    // The parser keeps references to these fields and the callback runs after this function has
    // returned, so they need static lifetime. That is also why the callback captures nothing.
    static VerifyOptions o;
    AddDeviceOptions(verify, o.device);
    verify->add_option("-p,--package", o.package, "the package file (.dkv)")
        ->type_name("FILE")
        ->required();
    verify
        ->add_option("--provinces", o.provinces,
                     "the provinces the update chose when the package did not fit (names or "
                     "indexes 0-33, comma-separated)")
        ->type_name("LIST");
    verify->footer("Compares the data sections, the program with its descriptor, the boot loader "
                   "and the main setting's layout. Exit codes: 0 the device holds the package; 1 "
                   "a difference (its first address is named) or the device did not answer; 2 "
                   "bad arguments; 3 no device; 4 not a usable package; 6 does not fit without "
                   "--provinces; 10 device busy.");
    verify->callback([] { Verify(o); });
}
