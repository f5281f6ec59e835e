/*
 * Keeps the ticked provinces within a byte capacity. Begin sets the package section and limit,
 * clicks change the ticks and undo one that goes over, and Confirm copies the ticks into the
 * public result. Sizes are worked out anew from the section on each query, so the package must
 * outlive the choice.
 */
#include "session/province_choice.h"

#include <cstdio>

#include "package/province_lookup.h"
#include "session/update_texts.h"

namespace {

bool ValidIndex(int32_t province) { return province >= 0 && province < PROVINCE_COUNT; }

} // namespace

void ProvinceChoice::Begin(const UpdatePackage* package, uint32_t capacity) {
    m_section = package != nullptr ? &package->provinceData : nullptr;
    m_capacity = capacity;
    Clear();
}

uint32_t ProvinceChoice::GetProvinceSize(int32_t province) const {
    if (m_section == nullptr || !ValidIndex(province)) {
        return 0;
    }
    // The leading :: picks the free function; without it the name would resolve to this member.
    return ::GetProvinceSize(m_section, province);
}

uint32_t ProvinceChoice::GetSelectedSize() const {
    // Summed in 64 bits so that the limit test below sees the true total.
    uint64_t total = 0;
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        if (m_ticked[i]) {
            total += GetProvinceSize(i);
        }
    }
    // Entries lie inside one section, so the total stays below 4 GiB; a sum
    // that would not is held at the top rather than wrapping to a small one.
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

bool ProvinceChoice::IsTicked(int32_t province) const {
    return ValidIndex(province) && m_ticked[province];
}

int32_t ProvinceChoice::OnProvinceClicked(int32_t province, bool ticked) {
    if (!ValidIndex(province)) {
        return PROVINCE_CLICK_BAD_INDEX;
    }
    m_ticked[province] = ticked;
    // The tick is set first so that the total includes it. With a capacity of 1000 bytes and 800
    // ticked, a province of 300 makes 1100 and is undone, while one of 200 lands exactly on the
    // limit and stays.
    if (GetSelectedSize() <= m_capacity) {
        return PROVINCE_CLICK_OK;
    }
    m_ticked[province] = false;
    return PROVINCE_CLICK_REFUSED;
}

int32_t ProvinceChoice::Click(int32_t province) {
    if (!ValidIndex(province)) {
        return PROVINCE_CLICK_BAD_INDEX;
    }
    return OnProvinceClicked(province, !m_ticked[province]);
}

// Leaves m_selected alone, which changes only in Confirm.
void ProvinceChoice::Clear() {
    for (bool& ticked : m_ticked) {
        ticked = false;
    }
}

std::string ProvinceChoice::CapacityText() const {
    char text[512];
    std::snprintf(text, sizeof text, PROVINCE_CAPACITY_FORMAT, static_cast<int>(m_capacity >> 10),
                  static_cast<int>(GetSelectedSize() >> 10));
    return text;
}

std::string ProvinceChoice::BoxText(int32_t province) const {
    if (!ValidIndex(province)) {
        return "";
    }
    char size[32];
    std::snprintf(size, sizeof size, "%dK", static_cast<int>(GetProvinceSize(province) / 1024));
    return std::string(kProvinceTable[province]) + size;
}

int32_t ProvinceChoice::Confirm() {
    // Set even when nothing is ticked, so callers must go by the return value to know whether a
    // choice was made.
    m_confirmed = 1;
    int32_t count = 0;
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        m_selected[i] = m_ticked[i] ? 1 : 0;
        count += m_selected[i];
    }
    return count > 0 ? 1 : 0;
}
