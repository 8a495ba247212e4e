#pragma once

// Everything the window uses of the window-free services.
#include "chat_actions.h"
#include "data_protector.h"
#include "errors.h"
#include "failure_text.h"
#include "json_writer.h"
#include "token_store.h"
#include "update_service.h"
#include "user_names.h"
#include "vk_api_client.h"
#include "vk_api_error.h"
#include "vk_endpoints.h"
#include "vk_service.h"
