#!/usr/bin/python3
"""Signs one request with botocore's S3SigV4Auth at a fixed time and prints what it computed.

Input (JSON on standard input): method, url (already path-encoded), region, access_key,
secret_key, time (YYYYMMDDTHHMMSSZ), content_type (may be empty), payload_hex.
"""
import hashlib
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

given = json.load(sys.stdin)
payload = bytes.fromhex(given["payload_hex"])
request = AWSRequest(method=given["method"], url=given["url"], data=payload)
if given["content_type"]:
    request.headers["Content-Type"] = given["content_type"]
request.headers["X-Amz-Content-SHA256"] = hashlib.sha256(payload).hexdigest()
request.context["timestamp"] = given["time"]
request.context["payload_signing_enabled"] = True

auth = S3SigV4Auth(Credentials(given["access_key"], given["secret_key"]), "s3", given["region"])
auth._modify_request_before_signing(request)
canonical = auth.canonical_request(request)
to_sign = auth.string_to_sign(request, canonical)
signature = auth.signature(to_sign, request)
auth._inject_signature_to_request(request, signature)
print(json.dumps({"canonicalRequest": canonical, "stringToSign": to_sign, "signature": signature,
                  "authorization": request.headers["Authorization"]}))
