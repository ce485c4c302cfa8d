#pragma once

#include <exception>
#include <string>

// The one exception of the RSA helpers. It never leaves them and their two
// callers: everything else in the updater reports failures as texts.
class crypt_exception : public std::exception
{
public:
    explicit crypt_exception(std::string message);

    const char* what() const noexcept override;

private:
    std::string message;
};
