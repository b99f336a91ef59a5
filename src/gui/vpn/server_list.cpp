namespace kvd::vpn {}
