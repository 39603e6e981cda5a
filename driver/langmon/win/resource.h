// Resource ids of QXM410LM.dll.
#pragma once

// Status texts of a job held because its media do not match the ribbon.
#define IDS_LOAD_8X12_RIBBON 129
#define IDS_LOAD_MATTE_RIBBON 130
#define IDS_LOAD_GLOSSY_RIBBON 131
