// The catalog data and its lookups.
//
// Every dataset's fields live in constexpr arrays named <dataset>_<type>; the
// kDatasets table below ties them together in catalog order. Edits must keep the
// invariants the tests check: unique dataset names, no field named "id", no
// field listed twice within one dataset.
#include "catalog/catalog.h"

#include <iterator>
#include <string>
#include <utility>

namespace msp::catalog {
namespace {

using Names = std::span<const std::string_view>;

// --- resources
constexpr std::string_view resources_string[] = {
    "uuid",           "resource_type",     "url",                "platform",        "language_code",
    "category_id",    "contact",           "currency",           "status",          "audit_status",
    "health_status",  "rating_grade",      "blacklist_reason",   "cover_url",       "external_id",
    "download_url",   "source_account_id", "origin_resource_id", "source_type",     "nsfw_level",
    "ai_audit_status", "ai_audit_note",    "ai_audit_evidence",  "ai_prompt_text",  "video_url"};
constexpr std::string_view resources_text[] = {"title", "description"};
constexpr std::string_view resources_integer[] = {
    "member_count", "subscriber_count", "rating_count", "ad_count",
    "sort_order",   "traffic_boost_pct", "is_simulation"};
constexpr std::string_view resources_bigint[] = {
    "kd_score",            "price_cents",         "duration",
    "file_size_bytes",     "tg_chat_id",          "daily_exposure_limit",
    "daily_exposure_base", "daily_exposure_quality_bonus", "traffic_exposure_bonus",
    "content_version"};
constexpr std::string_view resources_float[] = {"score", "quality_score", "ai_audit_confidence"};
constexpr std::string_view resources_bool[] = {"is_free", "search_indexable", "bot_in_chat",
                                               "bot_is_admin", "monitor_enabled"};
constexpr std::string_view resources_timestamp[] = {
    "published_at", "ai_audited_at",  "tg_created_at",       "created_at",
    "updated_at",   "last_synced_at", "last_health_check_at"};
constexpr std::string_view resources_json[] = {"category_ids", "tag_ids", "tags", "platform_data"};
constexpr std::string_view resources_multi64[] = {"category_mids", "tag_mids"};

// --- index_applications
constexpr std::string_view index_applications_string[] = {
    "uuid",          "submitter_account_id", "target_username", "target_kind",   "status",
    "resource_id",   "reject_reason",        "submitter_lang",  "verify_answer", "verify_token"};
constexpr std::string_view index_applications_integer[] = {"verify_attempts"};
constexpr std::string_view index_applications_bigint[] = {"submitter_tg_id", "tg_chat_id"};
constexpr std::string_view index_applications_timestamp[] = {"verify_expires_at", "verified_at",
                                                             "created_at", "updated_at"};

// --- login_audits
constexpr std::string_view login_audits_string[] = {
    "uuid",    "account_id", "failure_reason",  "ip", "ip_country",  "ip_region",  "ip_city",
    "ip_isp",  "browser",    "browser_version", "os", "device_type", "fingerprint"};
constexpr std::string_view login_audits_text[] = {"username", "user_agent"};
constexpr std::string_view login_audits_integer[] = {"success", "totp_used"};
constexpr std::string_view login_audits_timestamp[] = {"created_at"};

// --- operation_logs
constexpr std::string_view operation_logs_string[] = {
    "uuid",   "operator_id", "operator_role", "operator_ip", "action",
    "module", "target_type", "target_id",     "http_method", "severity"};
constexpr std::string_view operation_logs_text[] = {"operator_name", "target_name", "http_path", "note"};
constexpr std::string_view operation_logs_integer[] = {"http_status", "duration_ms", "success"};
constexpr std::string_view operation_logs_timestamp[] = {"created_at"};

// --- bot_requests
constexpr std::string_view bot_requests_string[] = {"uuid",         "bot_id", "direction", "method",
                                                    "payload_json", "error",  "ip"};
constexpr std::string_view bot_requests_text[] = {"text_preview"};
constexpr std::string_view bot_requests_integer[] = {"status", "duration_ms"};
constexpr std::string_view bot_requests_bigint[] = {"bot_tg_id", "update_id", "chat_id", "user_id"};
constexpr std::string_view bot_requests_timestamp[] = {"created_at"};

// --- ai_call_logs
constexpr std::string_view ai_call_logs_string[] = {
    "uuid",   "direction", "provider_id", "ai_key_id", "request_kind",
    "method", "path",      "error",       "ip",        "payload_json"};
constexpr std::string_view ai_call_logs_text[] = {"prompt_preview", "response_preview"};
constexpr std::string_view ai_call_logs_integer[] = {"tokens_in", "tokens_out", "latency_ms", "status"};
constexpr std::string_view ai_call_logs_timestamp[] = {"created_at"};

// --- search_logs
constexpr std::string_view search_logs_string[] = {
    "uuid",             "account_id", "ip_hash",   "source",  "tg_chat_type",
    "tg_chat_username", "ip_country", "ip_region", "ip_city"};
constexpr std::string_view search_logs_text[] = {"keyword", "user_agent", "tg_chat_title", "tg_user_name"};
constexpr std::string_view search_logs_integer[] = {"result_count"};
constexpr std::string_view search_logs_bigint[] = {"tg_chat_id", "tg_user_id"};
constexpr std::string_view search_logs_timestamp[] = {"created_at"};

// --- impressions
constexpr std::string_view impressions_string[] = {"uuid",   "resource_id", "keyword",
                                                   "source", "account_id",  "kind"};
constexpr std::string_view impressions_integer[] = {"rank"};
constexpr std::string_view impressions_bigint[] = {"tg_chat_id"};
constexpr std::string_view impressions_timestamp[] = {"created_at"};

// --- exposures
constexpr std::string_view exposures_string[] = {"uuid",         "suspect_name", "suspect_tg_id",
                                                 "suspect_tg_username", "audit_status", "status"};
constexpr std::string_view exposures_text[] = {"title", "summary", "content", "suspect_wallets", "tags"};
constexpr std::string_view exposures_integer[] = {"like_count", "comment_count"};
constexpr std::string_view exposures_bigint[] = {"amount_cents", "view_count"};
constexpr std::string_view exposures_timestamp[] = {"created_at"};

// --- tg_messages
constexpr std::string_view tg_messages_string[] = {"uuid", "resource_id", "chat_type", "content_type",
                                                   "quality_flag"};
constexpr std::string_view tg_messages_text[] = {"from_username", "content"};
constexpr std::string_view tg_messages_integer[] = {"text_len", "link_count", "has_media", "is_useful"};
constexpr std::string_view tg_messages_bigint[] = {"tg_chat_id", "message_id", "from_user_id"};
constexpr std::string_view tg_messages_timestamp[] = {"posted_at", "created_at"};

// --- tg_contents
constexpr std::string_view tg_contents_string[] = {"uuid", "resource_id", "chat_type", "content_type"};
constexpr std::string_view tg_contents_text[] = {"from_username", "content"};
constexpr std::string_view tg_contents_integer[] = {"link_count", "has_media"};
constexpr std::string_view tg_contents_bigint[] = {"tg_chat_id", "message_id"};
constexpr std::string_view tg_contents_timestamp[] = {"posted_at", "created_at"};

// --- ad_exec_logs
constexpr std::string_view ad_exec_logs_string[] = {"uuid",          "schedule_id", "ad_id",
                                                    "schedule_type", "action",      "status"};
constexpr std::string_view ad_exec_logs_text[] = {"chat_title", "detail"};
constexpr std::string_view ad_exec_logs_integer[] = {"duration_ms"};
constexpr std::string_view ad_exec_logs_bigint[] = {"chat_id", "message_id"};
constexpr std::string_view ad_exec_logs_timestamp[] = {"created_at"};

// --- ad_metrics
constexpr std::string_view ad_metrics_string[] = {"uuid",      "ad_id",        "event_type", "slot_code",
                                                  "placement", "publisher_id", "account_id", "ip_hash"};
constexpr std::string_view ad_metrics_text[] = {"chat_title", "keyword", "user_agent", "snapshot_json"};
constexpr std::string_view ad_metrics_integer[] = {"is_fake"};
constexpr std::string_view ad_metrics_bigint[] = {"chat_id"};
constexpr std::string_view ad_metrics_timestamp[] = {"created_at"};

// --- kw_watch_keywords
constexpr std::string_view kw_watch_keywords_string[] = {"uuid", "order_id", "account_id", "keyword",
                                                         "status"};
constexpr std::string_view kw_watch_keywords_bigint[] = {"telegram_id"};
constexpr std::string_view kw_watch_keywords_timestamp[] = {"end_at", "created_at", "updated_at"};

// --- kw_watch_chats
constexpr std::string_view kw_watch_chats_string[] = {"uuid",          "order_id",   "account_id",
                                                      "chat_username", "chat_title", "status"};
constexpr std::string_view kw_watch_chats_bigint[] = {"telegram_id", "tg_chat_id"};
constexpr std::string_view kw_watch_chats_timestamp[] = {"end_at", "created_at", "updated_at"};

// --- kw_watch_hits
constexpr std::string_view kw_watch_hits_string[] = {"uuid",          "order_id",     "buyer_account_id",
                                                     "keyword",       "scope",        "chat_username",
                                                     "message_link",  "from_username"};
constexpr std::string_view kw_watch_hits_text[] = {"chat_title", "content", "from_nickname"};
constexpr std::string_view kw_watch_hits_integer[] = {"notified"};
constexpr std::string_view kw_watch_hits_bigint[] = {"buyer_telegram_id", "tg_chat_id", "message_id",
                                                     "from_user_id"};
constexpr std::string_view kw_watch_hits_timestamp[] = {"posted_at", "created_at"};

// One row per dataset, in catalog order; each list named by its type.
constexpr DatasetSpec kDatasets[] = {
    make_dataset("resources",
                 {.string = resources_string, .text = resources_text, .integer = resources_integer,
                  .bigint = resources_bigint, .floating = resources_float, .boolean = resources_bool,
                  .timestamp = resources_timestamp, .json = resources_json, .multi64 = resources_multi64}),
    make_dataset("index_applications",
                 {.string = index_applications_string, .integer = index_applications_integer,
                  .bigint = index_applications_bigint, .timestamp = index_applications_timestamp}),
    make_dataset("login_audits",
                 {.string = login_audits_string, .text = login_audits_text, .integer = login_audits_integer,
                  .timestamp = login_audits_timestamp}),
    make_dataset("operation_logs",
                 {.string = operation_logs_string, .text = operation_logs_text,
                  .integer = operation_logs_integer, .timestamp = operation_logs_timestamp}),
    make_dataset("bot_requests",
                 {.string = bot_requests_string, .text = bot_requests_text, .integer = bot_requests_integer,
                  .bigint = bot_requests_bigint, .timestamp = bot_requests_timestamp}),
    make_dataset("ai_call_logs",
                 {.string = ai_call_logs_string, .text = ai_call_logs_text, .integer = ai_call_logs_integer,
                  .timestamp = ai_call_logs_timestamp}),
    make_dataset("search_logs",
                 {.string = search_logs_string, .text = search_logs_text, .integer = search_logs_integer,
                  .bigint = search_logs_bigint, .timestamp = search_logs_timestamp}),
    make_dataset("impressions",
                 {.string = impressions_string, .integer = impressions_integer, .bigint = impressions_bigint,
                  .timestamp = impressions_timestamp}),
    make_dataset("exposures",
                 {.string = exposures_string, .text = exposures_text, .integer = exposures_integer,
                  .bigint = exposures_bigint, .timestamp = exposures_timestamp}),
    make_dataset("tg_messages",
                 {.string = tg_messages_string, .text = tg_messages_text, .integer = tg_messages_integer,
                  .bigint = tg_messages_bigint, .timestamp = tg_messages_timestamp}),
    make_dataset("tg_contents",
                 {.string = tg_contents_string, .text = tg_contents_text, .integer = tg_contents_integer,
                  .bigint = tg_contents_bigint, .timestamp = tg_contents_timestamp}),
    make_dataset("ad_exec_logs",
                 {.string = ad_exec_logs_string, .text = ad_exec_logs_text, .integer = ad_exec_logs_integer,
                  .bigint = ad_exec_logs_bigint, .timestamp = ad_exec_logs_timestamp}),
    make_dataset("ad_metrics",
                 {.string = ad_metrics_string, .text = ad_metrics_text, .integer = ad_metrics_integer,
                  .bigint = ad_metrics_bigint, .timestamp = ad_metrics_timestamp}),
    make_dataset("kw_watch_keywords",
                 {.string = kw_watch_keywords_string, .bigint = kw_watch_keywords_bigint,
                  .timestamp = kw_watch_keywords_timestamp}),
    make_dataset("kw_watch_chats",
                 {.string = kw_watch_chats_string, .bigint = kw_watch_chats_bigint,
                  .timestamp = kw_watch_chats_timestamp}),
    make_dataset("kw_watch_hits",
                 {.string = kw_watch_hits_string, .text = kw_watch_hits_text, .integer = kw_watch_hits_integer,
                  .bigint = kw_watch_hits_bigint, .timestamp = kw_watch_hits_timestamp}),
};

// Type words indexed by FieldType.
constexpr EnumTable<FieldType, std::string_view> kTypeWords{
    {"STRING", "TEXT", "INTEGER", "BIGINT", "FLOAT", "BOOL", "TIMESTAMP", "JSON", "MULTI64"}};

bool contains(Names names, std::string_view field) {
  for (std::string_view name : names) {
    if (name == field) return true;
  }
  return false;
}

}  // namespace

std::string_view type_word(FieldType type) { return kTypeWords[type]; }

std::span<const DatasetSpec> all_datasets() { return kDatasets; }

Result<const DatasetSpec*> find_dataset(std::string_view name) {
  for (const DatasetSpec& dataset : kDatasets) {
    if (dataset.name == name) return &dataset;
  }
  std::string message = "unknown search dataset: ";
  message.append(name);
  return fail(std::move(message));
}

Result<std::vector<const DatasetSpec*>> select_datasets(std::string_view selector) {
  std::vector<const DatasetSpec*> selected;
  if (selector.empty() || selector == "*" || selector == "all") {
    selected.reserve(std::size(kDatasets));
    for (const DatasetSpec& dataset : kDatasets) selected.push_back(&dataset);
    return selected;
  }
  auto found = find_dataset(selector);
  if (!found) return propagate(found);
  selected.push_back(*found);
  return selected;
}

FieldType field_type(const DatasetSpec& dataset, std::string_view field) {
  return declared_type(dataset, field).value_or(FieldType::STRING);
}

std::optional<FieldType> declared_type(const DatasetSpec& dataset, std::string_view field) {
  // The first typed list holding the name decides; string fields fall through.
  bool string_field = false;
  for (FieldType type : kFieldTypes) {
    if (!contains(dataset.of(type), field)) continue;
    if (type != FieldType::STRING) return type;
    string_field = true;
  }
  if (string_field) return FieldType::STRING;
  return std::nullopt;
}

std::vector<std::string_view> column_names(const DatasetSpec& dataset) {
  std::size_t total = 0;
  for (FieldType type : kFieldTypes) total += dataset.of(type).size();
  std::vector<std::string_view> columns;
  columns.reserve(total);
  for (FieldType type : kFieldTypes) {
    for (std::string_view name : dataset.of(type)) {
      // A name already taken keeps its first place.
      bool taken = false;
      for (std::string_view seen : columns) {
        if (seen == name) {
          taken = true;
          break;
        }
      }
      if (!taken) columns.push_back(name);
    }
  }
  return columns;
}

}  // namespace msp::catalog
