#include "update_prompt.h"
#include "vu_zidu_vevuvuv.h"

void VuZiduVevuvuv::check_for_updates(bool silent_no_updates) {
    update_prompt->check_for_updates(silent_no_updates);
}

void VuZiduVevuvuv::_set_update_action_state(bool in_progress) {
    update_prompt->set_update_action_state(in_progress);
}

bool VuZiduVevuvuv::_start_auto_update(const QString& download_url, const QString& latest_version,
                                       const QString& checksum_url, const QString& download_name) {
    return update_prompt->start_auto_update(download_url, latest_version, checksum_url,
                                            download_name);
}
