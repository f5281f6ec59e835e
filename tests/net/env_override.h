// Sets an environment variable for the life of the object and restores the
// old value (or its absence) afterwards. Only while no other thread runs.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/environment.h"

class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        SetEnvVar(name, value.c_str());
    }
    ~EnvOverride() {
        if (old_) {
            SetEnvVar(name_.c_str(), old_->c_str());
        } else {
            UnsetEnvVar(name_.c_str());
        }
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};
