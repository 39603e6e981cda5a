// Resource ids of the Adjustments, Tests and Update-firmware pages.
#pragma once

// The registration test page, a PNG drawn by the build (RegistrationPageGen).
#define IDR_REGISTRATION_TEST_PAGE 109
