// The province choice of an update whose data do not fit: the host asks the
// user, and the chosen provinces are merged into the package's GPS data.
#include <cstring>

#include "package/province_merge.h"
#include "package/update_package.h"
#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/update_workflow_failure.h"

bool UpdateWorkflow::ChooseProvinces(UpdatePackage* package, uint32_t gpsRoom, Failure* failure) {
    if (package->provinceData.entryCount == 0) {
        failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
        return false;
    }
    int32_t confirmed = 0;
    int32_t selection[PROVINCE_COUNT] = {};
    // No window to ask in once the host is closing.
    int32_t answer =
        m_closing.load() != 0 ? 1 : m_host.SelectProvinces(package, gpsRoom, &confirmed, selection);
    if (answer != 0) {
        failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
        return false;
    }
    m_provinceConfirmed = confirmed;
    std::memcpy(m_provinceSelection, selection, sizeof m_provinceSelection);
    if (m_provinceConfirmed == 0) {
        failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
        return false;
    }
    if (!MergeProvinceData(package, m_provinceSelection)) {
        failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
        return false;
    }
    return true;
}
