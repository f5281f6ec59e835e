// kvtool config show / config set: the device's user settings, with the same
// refusals, confirmation and write-back as the settings dialog.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "common_z85/kv_settings_write.h"
#include "common_z85/settings_model.h"
#include "common_z85/settings_text.h"
#include "session/config_dialog_template.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"

namespace {

using nlohmann::json;

// Values stay as the text given on the command line. An empty string means the option was not
// given, and ParseEdits relies on that to tell a missing time zone from a time zone of 0.
struct SetOptions {
    DeviceOptions device;
    std::vector<std::string> bands; // KEY=on|off
    std::string showFrequency;
    std::string miles;
    std::string timeZone;
    std::string brightStart;
    std::string brightEnd;
    bool yes = false;
};

// The text is built in a local buffer and returned as a std::string, so callers can append to it
// or keep it after the call.
std::string RefusalText(int32_t check, const MachineContext* context) {
    char text[256];
    SettingsModel_refusalText(check, context, text, sizeof(text));
    return text;
}

// A negative result means the text is no switch word; ParseEdits tests for exactly that.
int ParseSwitch(const std::string& text) { return SettingsText_switch(text.c_str()); }

// Anything but 1 from the parser counts as a failure, and callers must not use `out` then.
bool ParseNumber(const std::string& text, int32_t* out) {
    return SettingsText_number(text.c_str(), out) == 1;
}

// Marked noreturn because DeviceCommandFail does not come back: it ends the command. Callers
// depend on this and carry on without a return or else after calling it.
[[noreturn]] void Usage(const std::string& message) {
    DeviceCommandFail("config set", KVTOOL_USAGE, message);
}

// Checks the refusals of the settings command; returns the check (allowed or
// confirmation needed) when editing may go on.
int32_t CheckEditable(const char* command, UpdateSession& session) {
    const MachineContext* context = session.Device();
    int32_t check = session.CheckSettingsCommand();
    // The refusing cases need no break, since DeviceCommandFail never returns. What reaches the
    // default goes back to the caller, including SETTINGS_CONFIRM_RADAR_DEFAULTS, which Show
    // reports and Set turns into a question.
    switch (check) {
    case SETTINGS_REFUSED_NOT_CONNECTED:
        DeviceCommandFail(command, KVTOOL_NO_DEVICE, RefusalText(check, context));
    case SETTINGS_REFUSED_NO_LAYOUT:
    case SETTINGS_REFUSED_TOOL_TOO_OLD:
        DeviceCommandFail(command, KVTOOL_FAILED, RefusalText(check, context));
    case SESSION_SETTINGS_BUSY:
        DeviceCommandFail(command, KVTOOL_FAILED, "an update is running");
    default:
        return check;
    }
}

// Turns the device's raw settings page into an editable model that is separate from the context.
// Call it after CheckEditable, so that a missing device or layout is reported with its own text
// first.
SettingsModel Decode(const char* command, const MachineContext* context) {
    SettingsModel model;
    int32_t result = SettingsModel_decode(&context->paramPage, context->paramVersion, &model);
    // Has its own message because the layout is known here but the band count in the page is not
    // usable. Other failures below share the text for a missing layout.
    if (result == SETTINGS_TOO_MANY_BANDS) {
        DeviceCommandFail(command, KVTOOL_FAILED,
                          "the settings page counts more bands than it can hold; not editable");
    }
    if (result != SETTINGS_OK) {
        DeviceCommandFail(command, KVTOOL_FAILED, RefusalText(SETTINGS_REFUSED_NO_LAYOUT, context));
    }
    return model;
}

// Whether the option is offered decides first, so the value of an option the device lacks is never
// shown as "off".
std::string Switch(int32_t offered, int32_t value) {
    return offered ? (value ? "on" : "off") : "not offered";
}

// The range is glued to offered values only: 7 with " (3~10)" gives "7 (3~10)", while an option
// that is not offered shows no range.
std::string Number(int32_t offered, int32_t value, const char* range) {
    return offered ? std::to_string(value) + range : "not offered";
}

// Reads and prints without writing to the device. It passes through the same CheckEditable and
// Decode as Set, so settings that cannot be edited are not shown either.
void Show(const DeviceOptions& options, bool asJson) {
    CommandSession run(ServiceSessionOptions());
    const MachineContext* device = OpenDeviceForCommand("config show", options, run.session);
    int32_t check = CheckEditable("config show", run.session);
    SettingsModel m = Decode("config show", device);
    if (asJson) {
        json bands = json::array();
        for (int32_t i = 0; i < m.bandCount; ++i) {
            const SettingsBand& b = m.bands[i];
            json band = {{"index", i},
                         {"key", b.key},
                         {"label", b.label},
                         {"on", b.enabled != 0},
                         {"column", ConfigDialog_bandColumn(m.layout, i)}};
            // Bands without a range leave out both keys, so a JSON reader must test for them
            // instead of expecting 0.
            if (b.hasRange) {
                band["lowMHz"] = b.lowMHz;
                band["highMHz"] = b.highMHz;
            }
            bands.push_back(band);
        }
        // In JSON an option the device does not offer becomes null, which keeps it apart from
        // false or 0. The keys themselves are present on every device.
        auto option = [](int32_t offered, json value) { return offered ? value : json(nullptr); };
        json out = {
            {"layout", m.layout},
            {"radarState", m.radarState},
            {"needsConfirmation", check == SETTINGS_CONFIRM_RADAR_DEFAULTS},
            {"bands", bands},
            {"showFrequency", option(m.showFrequencyOffered, m.showFrequency != 0)},
            {"miles", option(m.milesOffered, m.miles != 0)},
            {"timeZone", option(m.timeZoneOffered, m.timeZone)},
            {"brightStart", option(m.brightStartOffered, m.brightStart)},
            {"brightEnd", option(m.brightEndOffered, m.brightEnd)},
        };
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    std::printf("settings layout   %d\n", m.layout);
    std::printf("radar state       %d%s\n", m.radarState,
                check == SETTINGS_CONFIRM_RADAR_DEFAULTS ? " (band data are defaults)" : "");
    std::printf("bands\n");
    // The index printed first is the same number that --band accepts in place of a key, see
    // BandIndex.
    for (int32_t i = 0; i < m.bandCount; ++i) {
        const SettingsBand& b = m.bands[i];
        std::printf("  %2d  %-6s %-4s %s\n", i, b.key, b.enabled ? "on" : "off", b.label);
    }
    std::printf("%-17s %s\n", "show frequency",
                Switch(m.showFrequencyOffered, m.showFrequency).c_str());
    std::printf("%-17s %s\n", "miles", Switch(m.milesOffered, m.miles).c_str());
    std::printf("%-17s %s\n", "time zone", Number(m.timeZoneOffered, m.timeZone, "").c_str());
    std::printf("%-17s %s\n", "bright start",
                Number(m.brightStartOffered, m.brightStart, " (3~10)").c_str());
    std::printf("%-17s %s\n", "bright end",
                Number(m.brightEndOffered, m.brightEnd, " (15~23)").c_str());
}

// The values as given, before the device is asked: bad syntax is a usage
// error that never reaches the device.
struct Edits {
    std::vector<std::pair<std::string, int>> bands;
    // -1 means not given. Switching off is a real edit, so the tests are for values below 0 and
    // not for 0.
    int showFrequency = -1;
    int miles = -1;
    // The numbers carry a flag of their own because no value is free to mean "not given": both 0
    // and -1 are valid time zones.
    bool hasTimeZone = false;
    int32_t timeZone = 0;
    bool hasBrightStart = false;
    int32_t brightStart = 0;
    bool hasBrightEnd = false;
    int32_t brightEnd = 0;
};

// Does all the checking that is possible without a device. Ranges and whether an option is offered
// are left to the model's setters in ApplyEdits.
Edits ParseEdits(const SetOptions& o) {
    Edits e;
    for (const std::string& band : o.bands) {
        const char* key = nullptr;
        size_t keyLength = 0;
        int32_t on = 0;
        // The key comes back as a pointer with a length, not as a terminated string of its own, so
        // it is copied with that length below.
        if (!SettingsText_bandEdit(band.c_str(), &key, &keyLength, &on)) {
            Usage("--band takes KEY=on or KEY=off (KEY: a band key or index from config show): " +
                  band);
        }
        e.bands.emplace_back(std::string(key, keyLength), on);
    }
    // The value is stored inside the condition. An empty text stops before the parse and leaves -1
    // in place; a bad word yields a negative value and ends in Usage.
    if (!o.showFrequency.empty() && (e.showFrequency = ParseSwitch(o.showFrequency)) < 0) {
        Usage("--show-frequency takes on or off: " + o.showFrequency);
    }
    if (!o.miles.empty() && (e.miles = ParseSwitch(o.miles)) < 0) {
        Usage("--miles takes on or off: " + o.miles);
    }
    // The flag is set first and then guards the parse, so ParseNumber runs only for an option that
    // was given. The two brightness hours below work the same way.
    if ((e.hasTimeZone = !o.timeZone.empty()) && !ParseNumber(o.timeZone, &e.timeZone)) {
        Usage("--time-zone takes whole hours from -12 to 13: " + o.timeZone);
    }
    if ((e.hasBrightStart = !o.brightStart.empty()) &&
        !ParseNumber(o.brightStart, &e.brightStart)) {
        Usage("--bright-start takes an hour from 3 to 10: " + o.brightStart);
    }
    if ((e.hasBrightEnd = !o.brightEnd.empty()) && !ParseNumber(o.brightEnd, &e.brightEnd)) {
        Usage("--bright-end takes an hour from 15 to 23: " + o.brightEnd);
    }
    // With no edit at all the command stops here, before a device is opened, so that a bare
    // "config set" does not rewrite unchanged settings.
    if (e.bands.empty() && e.showFrequency < 0 && e.miles < 0 && !e.hasTimeZone &&
        !e.hasBrightStart && !e.hasBrightEnd) {
        Usage("nothing to change (see config set --help)");
    }
    return e;
}

// Returns only for SETTINGS_OK; every other result ends the command as a usage error. Callers can
// therefore chain edits without looking at results.
void Check(int32_t result, const std::string& what) {
    switch (result) {
    case SETTINGS_OK:
        return;
    case SETTINGS_NOT_OFFERED:
        Usage(what + ": this device does not offer it");
    case SETTINGS_OUT_OF_RANGE:
        Usage(what + ": out of range");
    default:
        Usage(what + ": not accepted");
    }
}

int32_t BandIndex(const SettingsModel& m, const std::string& key) {
    // A key name wins over an index. With five bands, "2" is first looked up as a key and, if none
    // matches, taken as index 2; "5" fails because the indexes end at 4.
    int32_t index = SettingsModel_findBand(&m, key.c_str());
    int32_t number = -1;
    if (index < 0 && ParseNumber(key, &number) && number >= 0 && number < m.bandCount) {
        index = number;
    }
    if (index < 0) {
        Usage("no band " + key + " on this device (see config show)");
    }
    return index;
}

// Changes the model in memory and nothing else. If a later edit is refused, the earlier ones are
// dropped with the model and the device is untouched.
void ApplyEdits(const Edits& e, SettingsModel* m) {
    // Band edits run in command line order, so when a band is named twice the later edit is
    // applied on top of the earlier one.
    for (const auto& [key, on] : e.bands) {
        Check(SettingsModel_setBand(m, BandIndex(*m, key), on), "--band " + key);
    }
    if (e.showFrequency >= 0) {
        Check(SettingsModel_setShowFrequency(m, e.showFrequency), "--show-frequency");
    }
    if (e.miles >= 0) {
        Check(SettingsModel_setMiles(m, e.miles), "--miles");
    }
    if (e.hasTimeZone) {
        Check(SettingsModel_setTimeZone(m, e.timeZone),
              "--time-zone " + std::to_string(e.timeZone) + " (-12 to 13)");
    }
    if (e.hasBrightStart) {
        Check(SettingsModel_setBrightStart(m, e.brightStart),
              "--bright-start " + std::to_string(e.brightStart) + " (3 to 10)");
    }
    if (e.hasBrightEnd) {
        Check(SettingsModel_setBrightEnd(m, e.brightEnd),
              "--bright-end " + std::to_string(e.brightEnd) + " (15 to 23)");
    }
}

// The question of the settings command, on the terminal; false when there is
// no terminal to ask.
bool Confirm(const std::string& question) {
    // With input from a pipe or a script nobody can answer, so this counts as not confirmed; such
    // callers pass --yes.
    if (!isatty(STDIN_FILENO)) {
        return false;
    }
    // The question goes to stderr to keep it out of redirected output. It has no line end, hence
    // the explicit flush before waiting for the answer.
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    // End of input or a read error counts as no.
    if (std::fgets(answer, sizeof(answer), stdin) == nullptr) {
        return false;
    }
    // Only the first character is looked at: "y" and "Yes" confirm, while an empty line or a
    // leading space does not.
    return answer[0] == 'y' || answer[0] == 'Y';
}

// Works in the order parse, open, check, edit, confirm, write. Each step before ApplySettings can
// end the command with the settings on the device unchanged.
void Set(const SetOptions& o) {
    Edits edits = ParseEdits(o);
    CommandSession run(ServiceSessionOptions());
    MachineContext* context = OpenDeviceForCommand("config set", o.device, run.session);
    int32_t check = CheckEditable("config set", run.session);
    SettingsModel model = Decode("config set", context);
    ApplyEdits(edits, &model);
    // Asked after the edits were accepted, so nobody confirms a change that would then be refused.
    // --yes skips the question but none of the checks.
    if (check == SETTINGS_CONFIRM_RADAR_DEFAULTS && !o.yes) {
        std::string question = RefusalText(check, context);
        if (!Confirm(question)) {
            DeviceCommandFail("config set", KVTOOL_FAILED,
                              question + " Not confirmed: nothing written (--yes confirms)");
        }
    }
    // Encoding starts from a copy of the device's current page. Bytes the encoder does not set
    // keep their present values, and the context still holds the old page until ApplySettings
    // runs.
    ParamPage page = context->paramPage;
    Check(SettingsModel_encode(&model, &page), "settings");
    // The write has several stages, and the messages tell how far it got: settings page, main
    // settings, reading again, finish command. From SETTINGS_WRITE_PAGES_FAILED on, part of the
    // change is already on the device.
    switch (run.session.ApplySettings(page)) {
    case SETTINGS_WRITE_OK:
        std::printf("%s\n", CONFIG_TEXT_SUCCESS);
        return;
    case SESSION_SETTINGS_DEVICE_BUSY:
        DeviceCommandFail("config set", KVTOOL_DEVICE_BUSY,
                          "device busy: another program is using it; nothing was written");
    case SETTINGS_WRITE_NOT_CONNECTED:
        DeviceCommandFail("config set", KVTOOL_NO_DEVICE, "the device is gone; nothing written");
    case SETTINGS_WRITE_PARAM_FAILED:
        DeviceCommandFail("config set", KVTOOL_FAILED,
                          "writing the settings page failed; nothing more was sent: " +
                              DeviceFailureText(context));
    case SETTINGS_WRITE_PAGES_FAILED:
        DeviceCommandFail("config set", KVTOOL_FAILED,
                          "the settings page was written, but writing the main settings failed: " +
                              DeviceFailureText(context));
    case SETTINGS_WRITE_REREAD_FAILED:
        DeviceCommandFail("config set", KVTOOL_FAILED,
                          "the settings were written, but reading the device again failed: " +
                              DeviceFailureText(context));
    case SETTINGS_WRITE_FINISH_FAILED:
        DeviceCommandFail("config set", KVTOOL_FAILED,
                          "the settings were written, but the device did not take the finish "
                          "command: " +
                              DeviceFailureText(context));
    // Catches the remaining results of ApplySettings, so no failure can pass as success.
    default:
        DeviceCommandFail("config set", KVTOOL_FAILED, "the settings cannot be written");
    }
}

} // namespace

void AddConfigCommands(CLI::App& app) {
    auto* config = app.add_subcommand("config", "show and change the device's user settings");
    // Exactly one of show and set must follow; a bare "kvtool config" is a parse error.
    config->require_subcommand(1);

    auto* show = config->add_subcommand("show", "show the bands and options");
    // Static because CLI11 keeps references to these variables and runs the callbacks after this
    // function has returned. Locals would be gone by then.
    static DeviceOptions showOptions;
    static bool asJson = false;
    AddDeviceOptions(show, showOptions);
    show->add_flag("--json", asJson, "print JSON instead of text");
    show->callback([] { Show(showOptions, asJson); });

    auto* set = config->add_subcommand(
        "set", "change bands and options, write them to the device and read it again");
    static SetOptions o;
    AddDeviceOptions(set, o.device);
    // Bound to a vector, so repeated --band options add up instead of replacing one another.
    set->add_option("--band", o.bands,
                    "KEY=on|off: switch a band (KEY as config show lists it: a key such as k1 "
                    "or ka2, or the band's index); repeatable")
        ->type_name("KEY=on|off");
    set->add_option("--show-frequency", o.showFrequency, "show the band frequency: on|off")
        ->type_name("on|off");
    set->add_option("--miles", o.miles, "speeds in miles per hour (layout 3): on|off")
        ->type_name("on|off");
    set->add_option("--time-zone", o.timeZone, "time zone in hours, -12 to 13")->type_name("HOURS");
    set->add_option("--bright-start", o.brightStart, "hour the day brightness starts, 3 to 10")
        ->type_name("HOUR");
    set->add_option("--bright-end", o.brightEnd, "hour the day brightness ends, 15 to 23")
        ->type_name("HOUR");
    set->add_flag("-y,--yes", o.yes,
                  "confirm writing when the radar unit has not reported yet (band data are "
                  "defaults); without it the question is asked on the terminal");
    set->callback([] { Set(o); });
}
