/// The registration object of a connection (names of the objects the server
/// knows by name). This system never uses its operations; the connection
/// owns one.
#pragma once

namespace tovik {

class CZentRegistration {
 public:
  virtual ~CZentRegistration() = default;
};

/// The default registration, with its name separators.
class CZentRegistrationImpl : public CZentRegistration {
 public:
  explicit CZentRegistrationImpl(char nameSeparator = ':', char pathSeparator = '.')
      : nameSeparator(nameSeparator), pathSeparator(pathSeparator) {}
  const char nameSeparator;
  const char pathSeparator;
};

}  // namespace tovik
