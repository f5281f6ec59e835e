// The URL's parts: only http and https, no user name, password or fragment.
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "net/http_download.h"

namespace {

std::string TakeCurlString(char* text) {
    std::string out = text != nullptr ? text : "";
    curl_free(text);
    return out;
}

} // namespace

bool CHttpDownload::ParseUrl() {
    CURLU* url = curl_url();
    if (url == nullptr) {
        return false;
    }
    bool ok = curl_url_set(url, CURLUPART_URL, m_url.c_str(), CURLU_URLENCODE) == CURLUE_OK;
    char* part = nullptr;
    std::string scheme;
    if (ok && curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = TakeCurlString(part);
    }
    // Only web addresses: a version file must not make us read local files or other services.
    ok = ok && (scheme == "http" || scheme == "https");
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    if (ok && curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = TakeCurlString(part);
    }
    if (ok && curl_url_get(url, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        port = TakeCurlString(part);
    }
    if (ok && curl_url_get(url, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
        path = TakeCurlString(part);
    }
    if (ok && curl_url_get(url, CURLUPART_QUERY, &part, 0) == CURLUE_OK) {
        query = TakeCurlString(part);
    }
    ok = ok && !host.empty();
    if (ok) {
        // No user name or password is ever sent, nor a fragment.
        curl_url_set(url, CURLUPART_USER, nullptr, 0);
        curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
        ok = curl_url_get(url, CURLUPART_URL, &part, 0) == CURLUE_OK;
        if (ok) {
            m_requestUrl = TakeCurlString(part);
        }
    }
    curl_url_cleanup(url);
    if (!ok) {
        return false;
    }
    m_serviceType = scheme == "https" ? SERVICE_HTTPS : SERVICE_HTTP;
    m_server = host;
    m_port = static_cast<uint16_t>(std::atoi(port.c_str()));
    m_objectPath = query.empty() ? path : path + "?" + query;
    return true;
}
